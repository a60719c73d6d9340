#include "usbdevice/port_pin.h"

#include "usbdevice/identifiers.h"

namespace usb {

namespace {

// Reads one number of 1 to 255 without a leading zero from the front of text.
bool take_number(std::string_view& text) {
  std::size_t n = 0;
  unsigned value = 0;
  while (n < text.size() && n < 3 && text[n] >= '0' && text[n] <= '9') value = value * 10 + (text[n++] - '0');
  if (n == 0 || text[0] == '0' || value > 255) return false;
  text.remove_prefix(n);
  return true;
}

}  // namespace

bool is_port_name(std::string_view text) {
  if (!take_number(text) || text.empty() || text[0] != '-') return false;
  text.remove_prefix(1);
  // USB allows seven tiers of hubs below the root, so seven port numbers.
  for (int depth = 1; depth <= 7; ++depth) {
    if (!take_number(text)) return false;
    if (text.empty()) return true;
    if (text[0] != '.') return false;
    text.remove_prefix(1);
  }
  return false;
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
