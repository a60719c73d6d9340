#include "usbdevice/driver_device.h"

#include <algorithm>

CCyControlEndPoint::CCyControlEndPoint(usb::Port& port)
    : CCyUSBEndPoint(usb::EndpointInfo{0x00, 0x00, 64}), port_(port) {}

bool CCyControlEndPoint::transfer(uint8_t* buffer, int32_t& length) {
  if (length < 0 || length > 0xFFFF || (length > 0 && buffer == nullptr)) {
    length = 0;
    return false;
  }
  usb::SetupPacket setup{};
  setup.bmRequestType = static_cast<uint8_t>(((direction & 1) << 7) | ((type & 3) << 5) | (recipient & 0x1F));
  setup.bRequest = request;
  setup.wValue = value;
  setup.wIndex = index;
  setup.wLength = static_cast<uint16_t>(length);
  int moved = port_.control_transfer(setup, buffer, timeout_ms);
  if (moved < 0) {
    length = 0;
    return false;
  }
  length = moved;
  return true;
}

bool CCyControlEndPoint::read(uint8_t* buffer, int32_t& length) {
  direction = 1;
  return transfer(buffer, length);
}

bool CCyControlEndPoint::write(uint8_t* buffer, int32_t& length) {
  direction = 0;
  return transfer(buffer, length);
}

DriverDevice::DriverDevice(usb::Bus* bus, const usb::GUID& identifier, void*, bool open_now)
    : bus_(bus), identifier_(identifier) {
  if (!open_now || bus_ == nullptr) return;
  port_ = bus_->open(identifier_, 0);
  if (!port_) return;
  descriptor_ = port_->device_descriptor();
  std::u16string units = port_->serial_number();
  std::size_t n = std::min(units.size(), usb::max_serial_units);
  std::copy_n(units.begin(), n, serial_);
  control_ = std::make_unique<CCyControlEndPoint>(*port_);
  build_endpoint_list();
}

uint8_t DriverDevice::device_count() {
  if (bus_ == nullptr) return 0;
  return static_cast<uint8_t>(std::clamp(bus_->device_count(identifier_), 0, 255));
}

bool DriverDevice::select_alt_setting(int alt) {
  if (!port_) return false;
  bool selected = port_->select_alt_setting(alt);
  build_endpoint_list();
  return selected;
}

bool DriverDevice::reset() { return port_ && port_->reset(); }

void DriverDevice::device_descriptor(usb::USB_DEVICE_DESCRIPTOR* descriptor) const { *descriptor = descriptor_; }

CCyUSBEndPoint* DriverDevice::endpoint(std::size_t i) const {
  if (i == 0) return control_.get();
  return i <= endpoints_.size() ? endpoints_[i - 1].get() : nullptr;
}

void DriverDevice::build_endpoint_list() {
  endpoints_.clear();
  if (!port_) return;
  for (const usb::EndpointInfo& info : port_->endpoints()) endpoints_.push_back(std::make_unique<CCyUSBEndPoint>(info));
}
