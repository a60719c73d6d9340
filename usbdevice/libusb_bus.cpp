#include "usbdevice/libusb_bus.h"

#include <libusb.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "console/failure.h"
#include "usbdevice/identifiers.h"
#include "usbdevice/udev_rule.h"

namespace {

// The device's port as Linux names it in /sys/bus/usb/devices ("1-4.2");
// empty for a root hub, which has no port.
std::string port_name(libusb_device* dev) {
  uint8_t ports[7];
  int n = libusb_get_port_numbers(dev, ports, sizeof ports);
  if (n <= 0) return "";
  // Appended piece by piece: GCC 12 warns falsely on a literal + string here.
  std::string name = std::to_string(libusb_get_bus_number(dev));
  for (int i = 0; i < n; ++i) {
    name += i == 0 ? '-' : '.';
    name += std::to_string(ports[i]);
  }
  return name;
}

// Bus and address: the kernel gives a device that enumerates anew the next
// free address, so within a run they tell one enumeration from the next.
usb::Enumeration enumeration_of(libusb_device* dev) {
  return {port_name(dev), static_cast<uint64_t>(libusb_get_bus_number(dev)) << 8 | libusb_get_device_address(dev)};
}

// How long a board that enumerates anew after a reset is looked for.
constexpr auto reopen_wait = std::chrono::seconds(5);
constexpr auto reopen_step = std::chrono::milliseconds(50);

class DeviceList {
 public:
  explicit DeviceList(libusb_context* ctx) {
    ssize_t n = ctx ? libusb_get_device_list(ctx, &list_) : 0;
    count_ = n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  ~DeviceList() {
    if (list_) libusb_free_device_list(list_, 1);
  }
  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;

  // The devices that carry the pair, in enumeration order.
  std::vector<libusb_device*> matching(usb::VendorProduct pair) const {
    std::vector<libusb_device*> found;
    for (std::size_t i = 0; i < count_; ++i) {
      libusb_device_descriptor d;
      if (libusb_get_device_descriptor(list_[i], &d) == 0 && usb::VendorProduct{d.idVendor, d.idProduct} == pair)
        found.push_back(list_[i]);
    }
    return found;
  }

  // The one that carries the pair at `port` ("1-4.2"), or null.
  libusb_device* at(usb::VendorProduct pair, const std::string& port) const {
    for (libusb_device* dev : matching(pair))
      if (port_name(dev) == port) return dev;
    return nullptr;
  }

 private:
  libusb_device** list_ = nullptr;
  std::size_t count_ = 0;
};

// The fix for libusb's reason, where there is one the technician can apply.
std::string fix_for(int r) {
  if (r == LIBUSB_ERROR_ACCESS) return " -- " + usb::udev_rule_advice();
  if (r == LIBUSB_ERROR_BUSY) return " -- another program is using the board; close it and run again";
  return "";
}

// One line: which device, libusb's reason, and the fix.
void explain_failure(const char* action, libusb_device* dev, uint16_t vendor, uint16_t product, int r) {
  print_note("Cannot %s USB device %04X:%04X (bus %03u, address %03u): %s%s\n", action, vendor, product,
             libusb_get_bus_number(dev), libusb_get_device_address(dev), libusb_strerror(r), fix_for(r).c_str());
}

class LibusbPort : public usb::Port {
 public:
  LibusbPort(libusb_context* ctx, libusb_device_handle* handle, const libusb_device_descriptor& d)
      : ctx_(ctx),
        handle_(handle),
        port_(port_name(libusb_get_device(handle))),
        enumeration_(enumeration_of(libusb_get_device(handle))) {
    descriptor_ = {d.bLength,         d.bDescriptorType, d.bcdUSB,        d.bDeviceClass,      d.bDeviceSubClass,
                   d.bDeviceProtocol, d.bMaxPacketSize0, d.idVendor,      d.idProduct,         d.bcdDevice,
                   d.iManufacturer,   d.iProduct,        d.iSerialNumber, d.bNumConfigurations};
    if (d.iSerialNumber != 0) read_serial(d.iSerialNumber);
  }
  ~LibusbPort() override { close(); }

  usb::USB_DEVICE_DESCRIPTOR device_descriptor() const override { return descriptor_; }
  std::u16string serial_number() const override { return serial_; }

  bool select_alt_setting(int alt) override {
    if (!has_alt_setting(alt)) return false;
    if (!claimed_ && !claim()) return false;
    if (libusb_set_interface_alt_setting(handle_, 0, alt) != 0) return false;
    alt_ = alt;
    return true;
  }

  std::vector<usb::EndpointInfo> endpoints() const override {
    std::vector<usb::EndpointInfo> list;
    libusb_config_descriptor* config = active_config();
    if (config == nullptr) return list;
    if (config->bNumInterfaces > 0 && alt_ < config->interface[0].num_altsetting) {
      const libusb_interface_descriptor& setting = config->interface[0].altsetting[alt_];
      for (int i = 0; i < setting.bNumEndpoints; ++i) {
        const libusb_endpoint_descriptor& e = setting.endpoint[i];
        list.push_back({e.bEndpointAddress, e.bmAttributes, e.wMaxPacketSize});
      }
    }
    libusb_free_config_descriptor(config);
    return list;
  }

  bool reset() override {
    if (handle_ == nullptr) return false;
    int r = libusb_reset_device(handle_);
    if (r == 0) return true;
    // The board came back under a new address and the handle is dead.
    if (r == LIBUSB_ERROR_NOT_FOUND || r == LIBUSB_ERROR_NO_DEVICE) return reopen();
    return false;
  }

  int control_transfer(const usb::SetupPacket& s, uint8_t* data, unsigned timeout_ms) override {
    int r = handle_ == nullptr ? LIBUSB_ERROR_NO_DEVICE
                               : libusb_control_transfer(handle_, s.bmRequestType, s.bRequest, s.wValue, s.wIndex, data,
                                                         s.wLength, timeout_ms);
    if (r >= 0) return r;
    // Standard output keeps its fixed texts; why the transfer failed goes here.
    print_warning("USB request failed: bmRequestType 0x%02X, bRequest 0x%02X, wValue 0x%04X, wLength %u: %s",
                  s.bmRequestType, s.bRequest, s.wValue, s.wLength, libusb_error_name(r));
    return -1;
  }

  usb::Enumeration enumeration() const override { return enumeration_; }

 private:
  libusb_config_descriptor* active_config() const {
    libusb_config_descriptor* config = nullptr;
    if (handle_ == nullptr || libusb_get_active_config_descriptor(libusb_get_device(handle_), &config) != 0)
      return nullptr;
    return config;
  }

  bool has_alt_setting(int alt) const {
    libusb_config_descriptor* config = alt < 0 ? nullptr : active_config();
    if (config == nullptr) return false;
    bool present = config->bNumInterfaces > 0 && alt < config->interface[0].num_altsetting;
    libusb_free_config_descriptor(config);
    return present;
  }

  bool claim() {
    int r = claim_interface();
    if (r != 0) {
      explain_failure("claim interface 0 of", libusb_get_device(handle_), descriptor_.idVendor, descriptor_.idProduct,
                      r);
      return false;
    }
    return true;
  }

  int claim_interface() {
    // Lets the claim succeed where a kernel driver has the interface.
    libusb_set_auto_detach_kernel_driver(handle_, 1);
    int r = libusb_claim_interface(handle_, 0);
    claimed_ = r == 0;
    return r;
  }

  void close() {
    if (handle_ == nullptr) return;
    if (claimed_) libusb_release_interface(handle_, 0);
    libusb_close(handle_);
    handle_ = nullptr;
    claimed_ = false;
  }

  // Opens the device at the same place again, with the interface and the
  // setting it had. Until the old enumeration has left libusb's list, the
  // device there may be the old one, which opens but answers nothing.
  bool reopen() {
    bool was_claimed = claimed_;
    close();
    auto deadline = std::chrono::steady_clock::now() + reopen_wait;
    for (;;) {
      DeviceList list(ctx_);
      libusb_device* dev = list.at({descriptor_.idVendor, descriptor_.idProduct}, port_);
      if (dev != nullptr && libusb_open(dev, &handle_) == 0) {
        int r = was_claimed ? claim_interface() : 0;
        if (r == 0 && was_claimed) r = libusb_set_interface_alt_setting(handle_, 0, alt_);
        if (r == 0) {
          enumeration_ = enumeration_of(dev);
          return true;
        }
        close();
        if (r != LIBUSB_ERROR_NO_DEVICE && r != LIBUSB_ERROR_NOT_FOUND) return false;
      }
      handle_ = nullptr;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(reopen_step);
    }
  }

  // GET_DESCRIPTOR(string) with the transfer time-out every transfer has.
  int read_string(uint8_t index, uint16_t language, unsigned char* buf, uint16_t size) {
    usb::SetupPacket s{LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                       static_cast<uint16_t>(LIBUSB_DT_STRING << 8 | index), language, size};
    return control_transfer(s, buf, usb::transfer_timeout_ms);
  }

  void read_serial(uint8_t index) {
    unsigned char buf[255];
    // The string's language: the first the device lists, else US English.
    uint16_t language = 0x0409;
    int r = read_string(0, 0, buf, sizeof buf);
    if (r >= 4 && buf[1] == LIBUSB_DT_STRING) language = static_cast<uint16_t>(buf[2] | buf[3] << 8);
    r = read_string(index, language, buf, sizeof buf);
    if (r < 2 || buf[1] != LIBUSB_DT_STRING) return;
    int length = buf[0] < r ? buf[0] : r;
    for (int i = 2; i + 1 < length && serial_.size() < usb::max_serial_units; i += 2)
      serial_.push_back(static_cast<char16_t>(buf[i] | buf[i + 1] << 8));
  }

  libusb_context* ctx_;
  libusb_device_handle* handle_;
  std::string port_;  // where the board sits, as Linux names it
  usb::Enumeration enumeration_;
  usb::USB_DEVICE_DESCRIPTOR descriptor_{};
  std::u16string serial_;
  bool claimed_ = false;
  int alt_ = 0;
};

class LibusbBus : public usb::Bus {
 public:
  ~LibusbBus() override {
    if (ctx_) libusb_exit(ctx_);
  }

  std::unique_ptr<usb::Port> open(const usb::GUID& id, int number) override {
    usb::VendorProduct pair;
    if (!usb::vendor_product_for(id, pair)) return nullptr;
    DeviceList list(context());
    std::vector<libusb_device*> found = list.matching(pair);
    if (number < 0 || static_cast<std::size_t>(number) >= found.size()) return nullptr;
    return open_device(found[static_cast<std::size_t>(number)], pair);
  }

  std::unique_ptr<usb::Port> open_at(const usb::GUID& id, const std::string& port) override {
    usb::VendorProduct pair;
    if (!usb::vendor_product_for(id, pair)) return nullptr;
    DeviceList list(context());
    libusb_device* dev = list.at(pair, port);
    return dev ? open_device(dev, pair) : nullptr;
  }

  std::vector<usb::Enumeration> enumerations(const usb::GUID& id) override {
    std::vector<usb::Enumeration> found;
    usb::VendorProduct pair;
    if (!usb::vendor_product_for(id, pair)) return found;
    DeviceList list(context());
    for (libusb_device* dev : list.matching(pair)) found.push_back(enumeration_of(dev));
    return found;
  }

  bool opens(const usb::GUID& id, const usb::Enumeration& which) override {
    usb::VendorProduct pair;
    if (!usb::vendor_product_for(id, pair)) return false;
    DeviceList list(context());
    for (libusb_device* dev : list.matching(pair)) {
      libusb_device_handle* handle = nullptr;
      if (enumeration_of(dev) != which || libusb_open(dev, &handle) != 0) continue;
      libusb_close(handle);
      return true;
    }
    return false;
  }

 private:
  std::unique_ptr<usb::Port> open_device(libusb_device* dev, usb::VendorProduct pair) {
    libusb_device_descriptor d;
    libusb_get_device_descriptor(dev, &d);
    libusb_device_handle* handle = nullptr;
    int r = libusb_open(dev, &handle);
    if (r != 0) {
      explain_failure("open", dev, pair.vendor, pair.product, r);
      return nullptr;
    }
    return std::make_unique<LibusbPort>(ctx_, handle, d);
  }

  libusb_context* context() {
    if (!tried_) {
      tried_ = true;
      int r = libusb_init(&ctx_);
      if (r != 0) {
        ctx_ = nullptr;
        print_note("USB is not available: %s\n", libusb_strerror(r));
      }
    }
    return ctx_;
  }

  libusb_context* ctx_ = nullptr;
  bool tried_ = false;
};

}  // namespace

std::unique_ptr<usb::Bus> make_libusb_bus() { return std::make_unique<LibusbBus>(); }
