// A run pinned to one physical port: every enumeration sees only the device
// there, so the board is followed through its re-enumeration (it comes back
// at the same port) and no other board on the bus is ever taken (beneath the
// pin, the other boards are only looked at for their serials). A board
// whose EEPROM holds no boot image comes up as the bare chip; at the pinned
// port it is the board the run was pointed at, and may be taken for the
// maker's: the RAM load works on any FX2LP.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "usbdevice/bus.h"

namespace usb {

// Linux's name of a port below a root hub: BUS-PORT[.PORT...], a bus of 1
// to 255 and one to seven port numbers of 1 to 255 (USB's seven tiers of
// hubs), decimal without leading zeros ("1-4.2"). As a POSIX extended
// regular expression.
inline constexpr char port_name_pattern[] =
    "^(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?)"
    "-(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?)"
    "([.](25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?)){0,6}$";

bool is_port_name(std::string_view text);

// Ports in the order of their numbers, as a list of boards shows them:
// 1-2 before 1-10, 1-4 before 1-4.1.
bool port_before(const std::string& a, const std::string& b);

class PinnedBus : public ForwardingBus {
 public:
  // With `takes_bare_chip`, the bare chip at the port stands under GUID_OK
  // beside the maker's firmware.
  PinnedBus(std::unique_ptr<Bus> bus, std::string port, bool takes_bare_chip = false)
      : ForwardingBus(std::move(bus)), port_(std::move(port)), takes_bare_chip_(takes_bare_chip) {}

  // Only device 0 can be there: the one at the pinned port.
  std::unique_ptr<Port> open(const GUID& id, int number) override;
  std::unique_ptr<Port> open_at(const GUID& id, const std::string& port) override;
  std::vector<Enumeration> enumerations(const GUID& id) override;
  bool opens(const GUID& id, const Enumeration& which) override;
  std::string pinned_port() const override { return port_; }

 private:
  // Whether `id` stands for the bare chip too.
  bool with_bare_chip(const GUID& id) const;

  std::string port_;
  bool takes_bare_chip_;
};

}  // namespace usb
