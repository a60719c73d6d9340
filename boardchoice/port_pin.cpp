#include "boardchoice/port_pin.h"

#include <regex.h>

#include <cstdlib>
#include <string>

#include "usbdevice/identifiers.h"

namespace usb {

namespace {

// The C library's own extended expressions.
struct PortNameRule {
  regex_t compiled;
  PortNameRule() {
    if (regcomp(&compiled, port_name_pattern, REG_EXTENDED | REG_NOSUB) != 0) std::abort();
  }
};

}  // namespace

bool is_port_name(std::string_view text) {
  // A zero byte would end the text for the matcher before its end.
  if (text.find('\0') != std::string_view::npos) return false;
  const std::string name(text);
  static const PortNameRule rule;
  return regexec(&rule.compiled, name.c_str(), 0, nullptr, 0) == 0;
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

namespace {

std::vector<unsigned long> port_numbers(const std::string& port) {
  std::vector<unsigned long> numbers;
  unsigned long n = 0;
  bool in_number = false;
  for (char c : port) {
    if (c >= '0' && c <= '9') {
      n = n * 10 + static_cast<unsigned long>(c - '0');
      in_number = true;
    } else if (in_number) {
      numbers.push_back(n);
      n = 0;
      in_number = false;
    }
  }
  if (in_number) numbers.push_back(n);
  return numbers;
}

}  // namespace

bool port_before(const std::string& a, const std::string& b) { return port_numbers(a) < port_numbers(b); }

}  // namespace usb
