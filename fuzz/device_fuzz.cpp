// Whatever a device answers: any 18-byte device descriptor and any serial
// string of up to 256 units, through the connection line's serial text and
// print_device_descriptor. Each shown character is the unit's low byte,
// or '?' for a control character; nothing beyond the string is read.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/property.h"
#include "tests/sernum/stdout_capture.h"
#include "usbdevice/connection.h"
#include "usbdevice/usbdevice.h"

namespace {

class AnsweringPort : public usb::Port {
 public:
  AnsweringPort(const usb::USB_DEVICE_DESCRIPTOR& d, std::u16string s) : descriptor_(d), serial_(std::move(s)) {}
  usb::USB_DEVICE_DESCRIPTOR device_descriptor() const override { return descriptor_; }
  std::u16string serial_number() const override { return serial_; }
  bool select_alt_setting(int) override { return true; }
  std::vector<usb::EndpointInfo> endpoints() const override { return {}; }
  bool reset() override { return true; }
  int control_transfer(const usb::SetupPacket&, uint8_t*, unsigned) override { return -1; }

 private:
  usb::USB_DEVICE_DESCRIPTOR descriptor_;
  std::u16string serial_;
};

class OneDeviceBus : public usb::Bus {
 public:
  int device_count(const usb::GUID&) override { return 1; }
  std::unique_ptr<usb::Port> open(const usb::GUID&, int) override {
    return std::make_unique<AnsweringPort>(descriptor, serial);
  }
  std::vector<std::string> device_ports(const usb::GUID&) override { return {"1-1"}; }
  std::unique_ptr<usb::Port> open_at(const usb::GUID& id, const std::string& port) override {
    return port == "1-1" ? open(id, 0) : nullptr;
  }
  usb::USB_DEVICE_DESCRIPTOR descriptor{};
  std::u16string serial;
};

bool control(unsigned char c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F); }

// `shown` stands for the low bytes of `units` up to the first zero one.
void check_shown(const std::string& shown, const std::u16string& units, char stop) {
  for (std::size_t i = 0; i < shown.size(); ++i) {
    PROPERTY(i < units.size());
    const auto low = static_cast<unsigned char>(units[i] & 0xFF);
    PROPERTY(low != 0 && static_cast<char>(low) != stop);
    PROPERTY(static_cast<unsigned char>(shown[i]) == low || (shown[i] == '?' && control(low)));
  }
}

std::string hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < sizeof(usb::USB_DEVICE_DESCRIPTOR) || size > sizeof(usb::USB_DEVICE_DESCRIPTOR) + 2 * 256 + 1) return -1;
  static OneDeviceBus bus;
  usb::USB_DEVICE_DESCRIPTOR& d = bus.descriptor;
  std::memcpy(&d, data, sizeof d);
  bus.serial.clear();
  for (std::size_t i = sizeof d; i + 1 < size; i += 2) bus.serial += static_cast<char16_t>(data[i] | data[i + 1] << 8);

  USBDEVICE board(&bus);
  board.connect(usb::GUID_OK, nullptr);
  // The device object keeps 255 units and a terminator.
  const std::u16string kept = bus.serial.substr(0, usb::max_serial_units);

  char text[32];
  std::memset(text, 'x', sizeof text);
  board.serial_number_text(text, sizeof text);
  PROPERTY(std::memchr(text, 0, sizeof text) != nullptr);
  std::string shown = text;
  check_shown(shown, kept, ' ');
  const std::size_t stop =
      std::find_if(kept.begin(), kept.end(), [](char16_t u) { return (u & 0xFF) == 0 || (u & 0xFF) == ' '; }) -
      kept.begin();
  PROPERTY(shown.size() == std::min<std::size_t>(stop, 31));

  std::string dump;
  {
    StdoutCapture capture;
    print_device_descriptor(board);
    dump = capture.text();
  }
  const std::string head = "   bLength = " + hex(d.bLength) + "\n   bDescriptorType = " + hex(d.bDescriptorType) +
                           "\n   bcdUSB = " + hex(d.bcdUSB) + "\n   bDeviceClass = " + hex(d.bDeviceClass) +
                           "\n   bDeviceSubClass = " + hex(d.bDeviceSubClass) +
                           "\n   bDeviceProtocol = " + hex(d.bDeviceProtocol) +
                           "\n   bMaxPacketSize = " + hex(d.bMaxPacketSize0) + "\n   idVendor = " + hex(d.idVendor) +
                           "\n   idProduct = " + hex(d.idProduct) + "\n   bcdDevice = " + hex(d.bcdDevice) +
                           "\n   iManufacturer = " + hex(d.iManufacturer) + "\n   iProduct = " + hex(d.iProduct) +
                           "\n   iSerialNumber = " + hex(d.iSerialNumber) + " (";
  const std::string tail = ")\n   bNumConfigurations = " + hex(d.bNumConfigurations) + "\n";
  PROPERTY(dump.size() >= head.size() + tail.size());
  PROPERTY(dump.compare(0, head.size(), head) == 0);
  PROPERTY(dump.compare(dump.size() - tail.size(), tail.size(), tail) == 0);
  const std::string serial = dump.substr(head.size(), dump.size() - head.size() - tail.size());
  if (d.iSerialNumber == 0) {
    PROPERTY(serial == "None");
  } else {
    check_shown(serial, kept, '\0');
    const std::size_t end =
        std::find_if(kept.begin(), kept.end(), [](char16_t u) { return (u & 0xFF) == 0; }) - kept.begin();
    PROPERTY(serial.size() == end);
  }
  return 0;
}
