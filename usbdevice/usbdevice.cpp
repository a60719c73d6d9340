#include "usbdevice/usbdevice.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console/failure.h"
#include "console/shown_text.h"

USBDEVICE::USBDEVICE(usb::Bus* bus_) : device(nullptr), bus(bus_) { std::memset(message_text, 0, sizeof message_text); }

USBDEVICE::~USBDEVICE() { disconnect(); }

bool USBDEVICE::accept(int32_t, int32_t) { return true; }

void USBDEVICE::show_message(int, const char* text) { print_note("%s\n", text); }

void USBDEVICE::message(int level, const char* format, ...) {
  std::memset(message_text, 0, sizeof message_text);
  va_list args;
  va_start(args, format);
  // Cuts text to 511 characters plus the terminator; it stays in message_text until the next
  // message.
  std::vsnprintf(message_text, sizeof message_text, format, args);
  va_end(args);
  show_message(level, message_text);
}

void USBDEVICE::connect(usb::GUID identifier, void* notify) {
  // A second call keeps the open device and ignores its identifier; disconnect() first to switch.
  if (device != nullptr) return;
  device = new DriverDevice(bus, identifier, notify, true);
  device->select_alt_setting(1);
  message(1, "USBDEVICE::connect(): %d device(s) found", device->device_count());
}

void USBDEVICE::disconnect() {
  if (device == nullptr) return;
  delete device;
  device = nullptr;
}

int USBDEVICE::device_count() { return device == nullptr ? 0 : device->device_count(); }

bool USBDEVICE::endpoints_present() {
  return device != nullptr && device->control_endpoint() != nullptr && device->endpoint(2) != nullptr &&
         device->endpoint(3) != nullptr && device->is_open();
}

bool USBDEVICE::oem_firmware_present() {
  return device != nullptr && device->control_endpoint() != nullptr && device->is_open();
}

void USBDEVICE::reset_port() {
  if (device != nullptr) device->reset();
}

char* USBDEVICE::serial_number_text(char* text, int size) {
  const std::string narrow = narrowed(device->serial_units());
  int n = 0;
  // A unit whose low byte is 0 ends the text, as a space does.
  for (; n < size - 1 && static_cast<std::size_t>(n) < narrow.size(); ++n) {
    const char c = narrow[static_cast<std::size_t>(n)];
    if (c == 0 || c == ' ') break;
    text[n] = c;
  }
  text[n] = 0;
  return text;
}

CCyControlEndPoint& USBDEVICE::vendor_request(int direction, uint8_t request, uint16_t value, uint16_t index) {
  CCyControlEndPoint& ep = *device->control_endpoint();
  ep.recipient = 0;
  // In USB's setup packet, type 2 is a vendor request and recipient 0 the device.
  ep.type = 2;
  ep.direction = direction;
  ep.request = request;
  ep.value = value;
  ep.index = index;
  return ep;
}
