#include "boardchoice/connection.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/failure.h"
#include "console/shown_text.h"
#include "usbdevice/identifiers.h"
#include "usbdevice/protocol.h"

void explain_no_board(usb::Bus& bus, Connection connection, bool late) {
  const fx2::VendorProduct instrument = fx2::instrument, maker = fx2::maker;
  const std::string port = bus.pinned_port();
  const std::string at = port.empty() ? "" : " at port " + port;
  const std::string looked_for = printed_text("%04x:%04x or %04x:%04x%s", instrument.vendor, instrument.product,
                                              maker.vendor, maker.product, at.c_str());
  std::string chips;
  for (const usb::Enumeration& e : bus.enumerations(usb::GUID_BARE_CHIP))
    chips += (chips.empty() ? "" : ", ") + shown_text(e.port);
  const fx2::VendorProduct chip = fx2::bare_chip;
  if (connection == Connection::first && !chips.empty() && !port.empty())
    print_warning(
        "the board at port %s presents the bare chip, %04x:%04x (its EEPROM holds no boot image), which "
        "VELLAMOR_BARE_CHIP=refuse keeps this run from taking",
        chips.c_str(), chip.vendor, chip.product);
  else if (connection == Connection::first && !chips.empty())
    print_warning(
        "no board found as %s, but the bare chip, %04x:%04x, is at port %s (an EEPROM without a boot image): a "
        "run pinned there with VELLAMOR_PORT remasters it; a run not pinned never takes one, since every FX2LP "
        "with an empty EEPROM presents it",
        looked_for.c_str(), chip.vendor, chip.product, chips.c_str());
  else if (connection == Connection::after_renumerate && late)
    print_warning(
        "the firmware loaded into RAM came back as %s only after the fixed wait's ten seconds: "
        "VELLAMOR_RECONNECT=poll asks for it sooner and waits for it as it comes back; run again with it",
        looked_for.c_str());
  else if (connection == Connection::after_renumerate)
    print_warning(
        "the firmware loaded into RAM did not come back as %s: check that the .bix is the right firmware for "
        "this board, then replug the board and run again",
        looked_for.c_str());
  else if (bus.simulated())
    print_warning("no simulated board found as %s: see boards= in VELLAMOR_SIM", looked_for.c_str());
  else
    print_warning(
        "no board found as %s: check the cable and whether lsusb lists it, install the udev rule (FILES in "
        "vellamor(1)), or make a dry run with VELLAMOR_BOARD=sim",
        looked_for.c_str());
}

void connect_board(USBDEVICE& board, Connection connection, const std::function<bool()>& came_back_late) {
  board.connect(usb::GUID_MORVANE_6120B, nullptr);
  int instruments = board.device_count();
  if (instruments > 1) {
    print_failure("Error: Must disconnect all non-target devices first\n");
    std::exit(1);
  }
  if (board.endpoints_present()) {
    board.reset_port();
    char serial[32];
    std::memset(serial, 0, sizeof serial);
    board.serial_number_text(serial, sizeof serial);
    mask_control_characters(serial);
    std::printf("Connected to Morvane, serial #%s\n", serial);
    return;
  }
  std::printf("Couldn't open GUID_MORVANE_6120B, trying GUID_OK\n");
  board.disconnect();
  board.connect(usb::GUID_OK, nullptr);
  if (board.endpoints_present()) {
    board.reset_port();
    return;
  }
  std::printf("Morvane 6120B endpoints not found, looking for OEM firmware\n");
  if (board.oem_firmware_present()) {
    std::printf("OEM firmware found\n");
    return;
  }
  print_failure("Not found\n");
  // A board that is there but cannot be opened has had its own explanation.
  if (instruments == 0 && board.device_count() == 0)
    explain_no_board(*board.bus, connection,
                     connection == Connection::after_renumerate && came_back_late && came_back_late());
  std::exit(1);
}

void disconnect_board(USBDEVICE& board) { board.disconnect(); }

void print_device_descriptor(USBDEVICE& board) {
  usb::USB_DEVICE_DESCRIPTOR d;
  std::memset(&d, 0, sizeof d);
  board.device->device_descriptor(&d);

  char serial[512] = "None";
  if (d.iSerialNumber != 0) {
    const std::string narrow = narrowed(board.device->serial_units());
    std::size_t n = 0;
    // The buffer keeps room for its terminator; a low byte of 0 ends the text.
    for (; n < narrow.size() && n < sizeof serial - 1 && narrow[n] != 0; ++n) serial[n] = narrow[n];
    serial[n] = 0;
    mask_control_characters(serial);
  }
  // The fields in descriptor order, up to the serial number's, which is
  // followed by its text.
  const struct {
    const char* name;
    unsigned value;
  } fields[] = {
      {"bLength", d.bLength},
      {"bDescriptorType", d.bDescriptorType},
      {"bcdUSB", d.bcdUSB},
      {"bDeviceClass", d.bDeviceClass},
      {"bDeviceSubClass", d.bDeviceSubClass},
      {"bDeviceProtocol", d.bDeviceProtocol},
      {"bMaxPacketSize", d.bMaxPacketSize0},
      {"idVendor", d.idVendor},
      {"idProduct", d.idProduct},
      {"bcdDevice", d.bcdDevice},
      {"iManufacturer", d.iManufacturer},
      {"iProduct", d.iProduct},
  };
  for (const auto& field : fields) std::printf("   %s = 0x%X\n", field.name, field.value);
  std::printf("   iSerialNumber = 0x%X (%s)\n", d.iSerialNumber, serial);
  std::printf("   bNumConfigurations = 0x%X\n", d.bNumConfigurations);
}
