#include "usbdevice/port_pin.h"

#include <regex>

#include "usbdevice/identifiers.h"

namespace usb {

bool is_port_name(std::string_view text) {
  static const std::regex rule(port_name_pattern, std::regex::extended);
  return std::regex_match(text.begin(), text.end(), rule);
}

bool PinnedBus::with_bare_chip(const GUID& id) const { return takes_bare_chip_ && id == GUID_OK; }

std::unique_ptr<Port> PinnedBus::open(const GUID& id, int number) { return number == 0 ? open_at(id, port_) : nullptr; }

std::vector<Enumeration> PinnedBus::enumerations(const GUID& id) {
  std::vector<Enumeration> found;
  for (Enumeration& e : ForwardingBus::enumerations(id))
    if (e.port == port_) found.push_back(std::move(e));
  if (with_bare_chip(id))
    for (Enumeration& e : ForwardingBus::enumerations(GUID_BARE_CHIP))
      if (e.port == port_) found.push_back(std::move(e));
  return found;
}

std::unique_ptr<Port> PinnedBus::open_at(const GUID& id, const std::string& port) {
  if (port != port_) return nullptr;
  std::unique_ptr<Port> opened = ForwardingBus::open_at(id, port);
  if (opened == nullptr && with_bare_chip(id)) opened = ForwardingBus::open_at(GUID_BARE_CHIP, port);
  return opened;
}

bool PinnedBus::opens(const GUID& id, const Enumeration& which) {
  return which.port == port_ &&
         (ForwardingBus::opens(id, which) || (with_bare_chip(id) && ForwardingBus::opens(GUID_BARE_CHIP, which)));
}

}  // namespace usb
