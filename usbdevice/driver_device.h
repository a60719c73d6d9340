// The device object: one board opened under a driver-interface identifier,
// with its control endpoint and the endpoint list of the selected setting.
// It reaches the board through a usb::Bus, so the same object serves real
// hardware and the simulated board.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "usbdevice/bus.h"

class CCyUSBEndPoint {
 public:
  explicit CCyUSBEndPoint(const usb::EndpointInfo& info)
      : address(info.bEndpointAddress), attributes(info.bmAttributes), max_packet_size(info.wMaxPacketSize) {}
  virtual ~CCyUSBEndPoint() = default;

  uint8_t address;
  uint8_t attributes;
  uint16_t max_packet_size;
};

// The default pipe. The caller sets the six setup fields before each transfer.
class CCyControlEndPoint : public CCyUSBEndPoint {
 public:
  static constexpr unsigned timeout_ms = usb::transfer_timeout_ms;

  explicit CCyControlEndPoint(usb::Port& port);

  int recipient = 0;  // 0 device
  int type = 0;       // 2 vendor
  int direction = 0;  // 0 host to device, 1 device to host
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;

  // One transfer of `length` bytes; `length` then holds the data bytes moved.
  // True when the transfer completed in time.
  bool transfer(uint8_t* buffer, int32_t& length);
  bool read(uint8_t* buffer, int32_t& length);
  bool write(uint8_t* buffer, int32_t& length);

 private:
  usb::Port& port_;
};

class DriverDevice {
 public:
  // Opens device number 0 under `identifier` when `open_now`; with no such
  // device the object exists but is not open and has no control endpoint.
  DriverDevice(usb::Bus* bus, const usb::GUID& identifier, void* notify, bool open_now);
  // The endpoints go before the port they use: members die in reverse order.
  ~DriverDevice() = default;
  DriverDevice(const DriverDevice&) = delete;
  DriverDevice& operator=(const DriverDevice&) = delete;

  // Devices present under the identifier now, 0 to 255.
  uint8_t device_count();
  bool select_alt_setting(int alt);
  bool reset();
  bool is_open() const { return port_ != nullptr; }
  // The enumeration opened; an empty one when not open.
  usb::Enumeration enumeration() const { return port_ ? port_->enumeration() : usb::Enumeration{}; }
  void device_descriptor(usb::USB_DEVICE_DESCRIPTOR* descriptor) const;
  // The serial the device presents: empty when it presents none.
  std::u16string serial_units() const { return serial_; }
  CCyControlEndPoint* control_endpoint() const { return control_.get(); }
  // Entry 0 is the control endpoint, entries 1 on the selected setting's
  // endpoints in descriptor order; missing entries are null.
  CCyUSBEndPoint* endpoint(std::size_t i) const;

 private:
  void build_endpoint_list();

  usb::Bus* bus_;
  usb::GUID identifier_;
  std::unique_ptr<usb::Port> port_;
  usb::USB_DEVICE_DESCRIPTOR descriptor_{};
  char16_t serial_[usb::max_serial_units + 1] = {};
  std::unique_ptr<CCyControlEndPoint> control_;
  std::vector<std::unique_ptr<CCyUSBEndPoint>> endpoints_;  // the setting's, entry 1 on
};
