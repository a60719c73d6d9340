#include "tests/support/console.h"

#include <cstdio>

#include "vellamor/command_line.h"

std::string banner() {
  const std::string rule(79, '_');
  return rule + "\n" + "VELLAMOR remaster of " + build_date() + std::string(33, ' ') + "Tarvellonics\n" + rule + "\n\n";
}

std::string devices_found(int boards) {
  return "USBDEVICE::connect(): " + std::to_string(boards) + " device(s) found\n";
}

std::string maker_firmware(bool found) {
  return std::string("Morvane 6120B endpoints not found, looking for OEM firmware\n") +
         (found ? "OEM firmware found\n" : "Not found\n");
}

std::string instrument_found(const std::string& shown) {
  return devices_found(1) + "Connected to Morvane, serial #" + shown + "\n";
}

std::string maker_found(int boards) { return maker_with_endpoints(boards) + maker_firmware(true); }

std::string maker_with_endpoints(int boards) { return devices_found(0) + trying_the_maker + devices_found(boards); }

std::string no_board_found() { return maker_with_endpoints(0) + maker_firmware(false); }

std::string no_firmware_line(const std::string& image, const std::string& why) {
  return "vellamor: the EEPROM image " + image + " starts no firmware when the board powers up: " + why + "\n";
}

std::string no_firmware_line(const std::string& image) { return no_firmware_line(image, bare_chip_fate); }

std::string bare_chip_left_line(const std::string& port) {
  return "vellamor: a bare chip, 04b4:8613 (an EEPROM without a boot image), is on the bus at port " + port +
         " and is left alone: a run not pinned never takes one; VELLAMOR_PORT=" + port + " takes it\n";
}

namespace {
std::string at_port(const std::string& port) { return port.empty() ? "" : " at port " + port; }
}  // namespace

std::string eeprom_write_failed(const std::string& file) {
  return eeprom_write_failure + "Couldn't write " + file + " to EEPROM";
}

std::string bare_chip_line(const std::string& port, const std::string& fate) {
  return "vellamor: the board at port " + port +
         " holds no boot image (it presents the bare chip, 04b4:8613): " + fate + "\n";
}

std::string bare_chip_refused_line(const std::string& port) {
  return "vellamor: the board at port " + port +
         " presents the bare chip, 04b4:8613 (its EEPROM holds no boot image), which VELLAMOR_BARE_CHIP=refuse "
         "keeps this run from taking\n";
}

std::string bare_chip_elsewhere_line(const std::string& port) {
  return "vellamor: no board found as 16d0:05b4 or 151f:0023, but the bare chip, 04b4:8613, is at port " + port +
         " (an EEPROM without a boot image): a run pinned there with VELLAMOR_PORT remasters it; a run not pinned "
         "never takes one, since every FX2LP with an empty EEPROM presents it\n";
}

std::string no_simulated_board_line(const std::string& port) {
  return "vellamor: no simulated board found as 16d0:05b4 or 151f:0023" + at_port(port) +
         ": see boards= in VELLAMOR_SIM\n";
}

std::string not_back_line(const std::string& port) {
  return "vellamor: the firmware loaded into RAM did not come back as 16d0:05b4 or 151f:0023" + at_port(port) +
         ": check that the .bix is the right firmware for this board, then replug the board and run again\n";
}

std::string back_late_line(const std::string& port) {
  return "vellamor: the firmware loaded into RAM came back as 16d0:05b4 or 151f:0023" + at_port(port) +
         " only after the fixed wait's ten seconds: VELLAMOR_RECONNECT=poll asks for it sooner and waits for it as it "
         "comes back; run again with it\n";
}

std::string wrong_board_line(const std::string& found, const std::string& expected) {
  return "vellamor: the board connected again is not the board loaded: found " + found + ", expected " + expected +
         "; nothing was written to it\n";
}

std::string twin_serial_line(const std::string& serial, const std::string& port, const std::string& twin_port) {
  return "vellamor: the board at port " + port + " presents serial " + serial + " too, as the board at port " +
         twin_port +
         " does: after the RAM load that serial could not tell the two apart; unplug the other board or give it a "
         "serial of its own; nothing was sent to either\n";
}

std::string already_instrument_line(const std::string& port, const std::string& was, const std::string& then) {
  return "vellamor: the board at port " + port + " is already the instrument, with " + was + "; " + then + "\n";
}

std::string port_only_line(const std::string& port) {
  return "vellamor: the RAM image was loaded without a serial of this run, so the board connected again presents "
         "none: only its port, " +
         port + ", says it is the board loaded\n";
}

namespace {
std::string hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}
}  // namespace

std::string descriptor_dump(const usb::USB_DEVICE_DESCRIPTOR& d, const std::string& serial_line) {
  return "   bLength = " + hex(d.bLength) + "\n   bDescriptorType = " + hex(d.bDescriptorType) +
         "\n   bcdUSB = " + hex(d.bcdUSB) + "\n   bDeviceClass = " + hex(d.bDeviceClass) +
         "\n   bDeviceSubClass = " + hex(d.bDeviceSubClass) + "\n   bDeviceProtocol = " + hex(d.bDeviceProtocol) +
         "\n   bMaxPacketSize = " + hex(d.bMaxPacketSize0) + "\n   idVendor = " + hex(d.idVendor) +
         "\n   idProduct = " + hex(d.idProduct) + "\n   bcdDevice = " + hex(d.bcdDevice) +
         "\n   iManufacturer = " + hex(d.iManufacturer) + "\n   iProduct = " + hex(d.iProduct) +
         "\n   iSerialNumber = " + serial_line + "\n   bNumConfigurations = " + hex(d.bNumConfigurations) + "\n";
}

namespace {
usb::USB_DEVICE_DESCRIPTOR simulated(uint16_t vendor, uint16_t product, uint16_t device) {
  return {0x12, 0x01, 0x0200, 0xFF, 0xFF, 0xFF, 0x40, vendor, product, device, 1, 2, 3, 1};
}
}  // namespace

std::string oem_dump(const std::string& serial_line) {
  return descriptor_dump(simulated(0x151F, 0x0023, 0x0001), serial_line);
}

std::string instrument_dump(const std::string& serial_line) {
  return descriptor_dump(simulated(0x16D0, 0x05B4, 0x0100), serial_line);
}

std::string bare_chip_dump() {
  return descriptor_dump({0x12, 0x01, 0x0200, 0xFF, 0xFF, 0xFF, 0x40, 0x04B4, 0x8613, 0x0001, 0, 0, 0, 1},
                         "0x0 (None)");
}

std::string as_board_says(const std::string& lines) {
  const std::string remaster = "vellamor: ";
  std::string said;
  for (std::size_t at = 0; at < lines.size();) {
    const std::size_t end = std::min(lines.find('\n', at), lines.size() - 1) + 1;
    const std::string line = lines.substr(at, end - at);
    said += line.starts_with(remaster) ? "vellamor-board: " + line.substr(remaster.size()) : line;
    at = end;
  }
  return said;
}
