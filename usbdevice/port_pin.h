// A run pinned to one physical port: every enumeration sees only the device
// there, so the board is followed through its re-enumeration (it comes back
// at the same port) and no other board on the bus is ever opened.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "usbdevice/bus.h"

namespace usb {

// Linux's name of a port below a root hub: BUS-PORT[.PORT...], a bus of 1
// to 255 and one to seven port numbers of 1 to 255, decimal without
// leading zeros ("1-4.2").
bool is_port_name(std::string_view text);

class PinnedBus : public ForwardingBus {
 public:
  PinnedBus(std::unique_ptr<Bus> bus, std::string port) : ForwardingBus(std::move(bus)), port_(std::move(port)) {}

  // Only device 0 can be there: the one at the pinned port.
  std::unique_ptr<Port> open(const GUID& id, int number) override;
  std::unique_ptr<Port> open_at(const GUID& id, const std::string& port) override;
  std::vector<Enumeration> enumerations(const GUID& id) override;
  bool opens(const GUID& id, const Enumeration& which) override {
    return which.port == port_ && ForwardingBus::opens(id, which);
  }
  std::string pinned_port() const override { return port_; }

 private:
  std::string port_;
};

}  // namespace usb
