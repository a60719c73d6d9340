// Whatever a device answers: any 18-byte device descriptor and any serial
// string of up to 256 units, through the connection line of connect_board
// and print_device_descriptor. Each shown character is the unit's low byte,
// or '?' where that is a control character (below 0x20, 0x7F, 0x80 to
// 0x9F); nothing beyond the string is read.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "boardchoice/connection.h"
#include "fuzz/property.h"
#include "tests/support/console.h"
#include "tests/support/stdout_capture.h"
#include "usbdevice/usbdevice.h"

namespace {

class AnsweringPort : public usb::Port {
 public:
  AnsweringPort(const usb::USB_DEVICE_DESCRIPTOR& d, std::u16string s) : descriptor_(d), serial_(std::move(s)) {}
  usb::USB_DEVICE_DESCRIPTOR device_descriptor() const override { return descriptor_; }
  std::u16string serial_number() const override { return serial_; }
  bool select_alt_setting(int) override { return true; }
  // The instrument's three endpoints, so that connect_board shows the serial.
  std::vector<usb::EndpointInfo> endpoints() const override { return {{0x02, 2, 512}, {0x86, 2, 512}, {0x88, 2, 512}}; }
  bool reset() override { return true; }
  int control_transfer(const usb::SetupPacket&, uint8_t*, unsigned) override { return -1; }
  usb::Enumeration enumeration() const override { return {"1-1", 1}; }

 private:
  usb::USB_DEVICE_DESCRIPTOR descriptor_;
  std::u16string serial_;
};

class OneDeviceBus : public usb::Bus {
 public:
  std::unique_ptr<usb::Port> open(const usb::GUID&, int) override {
    return std::make_unique<AnsweringPort>(descriptor, serial);
  }
  std::unique_ptr<usb::Port> open_at(const usb::GUID& id, const std::string& port) override {
    return port == "1-1" ? open(id, 0) : nullptr;
  }
  std::vector<usb::Enumeration> enumerations(const usb::GUID&) override { return {{"1-1", 1}}; }
  bool opens(const usb::GUID&, const usb::Enumeration& which) override { return which == usb::Enumeration{"1-1", 1}; }
  usb::USB_DEVICE_DESCRIPTOR descriptor{};
  std::u16string serial;
};

bool control(unsigned char c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F); }

// What `units` show up to the first unit whose low byte is zero or `stop`,
// at most `limit` characters.
std::string shown(const std::u16string& units, char stop, std::size_t limit) {
  std::string text;
  for (char16_t unit : units) {
    const auto low = static_cast<unsigned char>(unit & 0xFF);
    if (low == 0 || static_cast<char>(low) == stop || text.size() == limit) break;
    text += control(low) ? '?' : static_cast<char>(low);
  }
  return text;
}

std::string printed(void (*print)(USBDEVICE&), USBDEVICE& board) {
  StdoutCapture capture;
  print(board);
  return capture.text();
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
  // The device object keeps 255 units and a terminator.
  const std::u16string kept = bus.serial.substr(0, usb::max_serial_units);

  // The connection line shows the serial up to its first blank, 31 at most.
  PROPERTY(printed([](USBDEVICE& b) { connect_board(b); }, board) == instrument_found(shown(kept, ' ', 31)));

  const std::string serial = d.iSerialNumber == 0 ? std::string("None") : shown(kept, '\0', kept.size());
  PROPERTY(printed(print_device_descriptor, board) == descriptor_dump(d, hex(d.iSerialNumber) + " (" + serial + ")"));
  return 0;
}
