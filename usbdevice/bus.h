// The narrow interface between our driver layer and whatever carries the
// board: libusb for real hardware, the simulated board for demos and tests.
// Everything above this line (device object, USBDEVICE, the stages) is the
// same code whichever carries it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace usb {

// A driver-interface identifier, in the standard GUID memory layout.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);

bool operator==(const GUID& a, const GUID& b);

// The standard 18-byte USB device descriptor, fields in host order.
struct USB_DEVICE_DESCRIPTOR {
  uint8_t bLength;
  uint8_t bDescriptorType;
  uint16_t bcdUSB;
  uint8_t bDeviceClass;
  uint8_t bDeviceSubClass;
  uint8_t bDeviceProtocol;
  uint8_t bMaxPacketSize0;
  uint16_t idVendor;
  uint16_t idProduct;
  uint16_t bcdDevice;
  uint8_t iManufacturer;
  uint8_t iProduct;
  uint8_t iSerialNumber;
  uint8_t bNumConfigurations;
};
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18);

// One endpoint of an interface setting, as its endpoint descriptor gives it.
struct EndpointInfo {
  uint8_t bEndpointAddress;
  uint8_t bmAttributes;
  uint16_t wMaxPacketSize;
};

// The eight bytes of a control transfer's setup stage.
struct SetupPacket {
  uint8_t bmRequestType;
  uint8_t bRequest;
  uint16_t wValue;
  uint16_t wIndex;
  uint16_t wLength;
};

// Every transfer, the string reads at opening included, is given this long.
constexpr unsigned transfer_timeout_ms = 10000;

// The longest serial-number string kept: the device object's 256 units,
// the last of which is always the terminating zero.
constexpr std::size_t max_serial_units = 255;

// One enumeration of a device: where it sits and which of its enumerations
// there it is. A device that enumerates anew (the loaded firmware's
// re-enumeration, a reset that makes it enumerate anew) is another
// enumeration, even at the same port: over libusb the bus and address the
// kernel gave it, on the simulated board its model's connection count.
struct Enumeration {
  std::string port;     // Linux's name, as in /sys/bus/usb/devices ("1-4.2"); empty where the carrier cannot tell
  uint64_t number = 0;  // tells it from the other enumerations at that port
  bool operator==(const Enumeration&) const = default;
};

// One opened device.
class Port {
 public:
  virtual ~Port() = default;
  // The descriptor and serial-number string as read when the device was opened.
  virtual USB_DEVICE_DESCRIPTOR device_descriptor() const = 0;
  // Raw UTF-16 units of the string that iSerialNumber names, at most
  // max_serial_units; empty when iSerialNumber is 0 or the string is unreadable.
  virtual std::u16string serial_number() const = 0;
  // Selects an alternate setting of interface 0; false when it lacks it.
  virtual bool select_alt_setting(int alt) = 0;
  // The endpoints of interface 0's selected setting, in descriptor order.
  virtual std::vector<EndpointInfo> endpoints() const = 0;
  // USB port reset; the port stays usable afterwards, on the same
  // physical device, even where the reset made it enumerate anew.
  virtual bool reset() = 0;
  // One control transfer on the default pipe. `data` holds setup.wLength
  // bytes. Returns the data bytes moved, or -1 when the transfer failed
  // (stall, time-out, device gone).
  virtual int control_transfer(const SetupPacket& setup, uint8_t* data, unsigned timeout_ms) = 0;
  // The enumeration that was opened; a reset that made the device enumerate
  // anew gives the new one.
  virtual Enumeration enumeration() const = 0;
};

// The devices present under an identifier, and opening one of them.
class Bus {
 public:
  virtual ~Bus() = default;
  // Devices present under the identifier now (a fresh enumeration).
  int device_count(const GUID& id) { return static_cast<int>(enumerations(id).size()); }
  // Opens device `number` (0 = the first in enumeration order) under the
  // identifier; null when there is none or it cannot be opened. A device
  // that is there but refuses to open is explained on standard output.
  virtual std::unique_ptr<Port> open(const GUID& id, int number) = 0;
  // Opens the device under the identifier at `port`, found and opened in one
  // enumeration, so that nothing else can take its place in between; null
  // when no such device is there or it cannot be opened.
  virtual std::unique_ptr<Port> open_at(const GUID& id, const std::string& port) = 0;
  // The enumeration of each device present under the identifier now, in
  // the order `open` numbers them. A device that has left the bus may still
  // be listed a while (libusb lists it until udev has told of it).
  virtual std::vector<Enumeration> enumerations(const GUID& id) = 0;
  // Whether that very enumeration is present under the identifier now and
  // opens; it is closed again at once, and nothing is printed.
  virtual bool opens(const GUID& id, const Enumeration& which) = 0;

  // For what the technician is told when no board is found: the one port
  // every enumeration is limited to (empty: none), and whether the boards
  // are simulated.
  virtual std::string pinned_port() const { return ""; }
  virtual bool simulated() const { return false; }
};

// A bus that passes every call on to another: a wrapper derives from it
// and overrides only what it changes, so that a new Bus method is passed
// on here, once, for every wrapper.
class ForwardingBus : public Bus {
 public:
  // Owns the bus it passes the calls on to.
  explicit ForwardingBus(std::unique_ptr<Bus> inner) : owned_(std::move(inner)), inner_(*owned_) {}
  // Passes them on to a bus that outlives it.
  explicit ForwardingBus(Bus& inner) : inner_(inner) {}

  std::unique_ptr<Port> open(const GUID& id, int number) override { return inner_.open(id, number); }
  std::unique_ptr<Port> open_at(const GUID& id, const std::string& port) override { return inner_.open_at(id, port); }
  std::vector<Enumeration> enumerations(const GUID& id) override { return inner_.enumerations(id); }
  bool opens(const GUID& id, const Enumeration& which) override { return inner_.opens(id, which); }
  std::string pinned_port() const override { return inner_.pinned_port(); }
  bool simulated() const override { return inner_.simulated(); }

  Bus& inner() { return inner_; }

 private:
  std::unique_ptr<Bus> owned_;
  Bus& inner_;
};

}  // namespace usb
