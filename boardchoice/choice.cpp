#include "boardchoice/choice.h"

#include <algorithm>
#include <cstdlib>

#include "boardchoice/board_words.h"
#include "boardchoice/port_pin.h"
#include "console/failure.h"
#include "console/shown_text.h"
#include "portlocks/port_lock.h"
#include "usbdevice/identifiers.h"

ChoiceRules run_rules(const std::string& pin, bool bare_chip) {
  ChoiceRules rules;
  rules.pin = pin;
  if (bare_chip && !pin.empty()) rules.bare_chip_ports.push_back(pin);
  return rules;
}

bool takes_bare_chip(const ChoiceRules& rules, const std::string& port) {
  return !port.empty() &&
         std::find(rules.bare_chip_ports.begin(), rules.bare_chip_ports.end(), port) != rules.bare_chip_ports.end();
}

Take take(const ChoiceRules& rules, BoardKind kind, const std::string& port) {
  if (!rules.pin.empty() && port != rules.pin) return Take::no;
  switch (kind) {
    case BoardKind::maker:
      return Take::yes;
    case BoardKind::instrument:
    case BoardKind::finished:
      return rules.finished ? Take::yes : Take::finished;
    case BoardKind::bare_chip:
      return takes_bare_chip(rules, port) ? Take::yes : Take::bare_chip;
    case BoardKind::other:
      break;
  }
  return Take::no;
}

void hold_pinned_port(usb::HeldPorts& ports, const ChoiceRules& rules) {
  const std::string& port = rules.pin;
  if (port.empty()) return;
  std::string error;
  const usb::PortLock lock = ports.hold(port, error);
  if (lock == usb::PortLock::taken) return;
  const std::string path = shown_text(ports.path(port));
  if (lock == usb::PortLock::held)
    fail_on_setting("VELLAMOR_PORT", "another run or program holds port " + port + " (lock file \"" + path + "\")");
  if (lock == usb::PortLock::foreign)
    fail_on_setting("VELLAMOR_PORT", "the lock file \"" + path + "\" of port " + port + " is " + error);
  fail_on_setting("VELLAMOR_PORT", "cannot lock port " + port + " at \"" + path + "\": " + error);
}

std::unique_ptr<usb::HeldPortsBus> choosing_bus(std::unique_ptr<usb::Bus> carrier,
                                                std::unique_ptr<usb::HeldPorts> ports, const ChoiceRules& rules) {
  usb::Bus& whole = *carrier;
  if (!rules.pin.empty())
    carrier = std::make_unique<usb::PinnedBus>(std::move(carrier), rules.pin, takes_bare_chip(rules, rules.pin));
  auto held = std::make_unique<usb::HeldPortsBus>(std::move(carrier), std::move(ports));
  held->set_whole_bus(whole);
  return held;
}

std::vector<ListedBoard> boards_to_choose_among(usb::HeldPortsBus& bus, const ChoiceRules& rules) {
  std::vector<ListedBoard> among;
  if (!rules.pin.empty() || !bus.pinned_port().empty()) return among;
  for (ListedBoard& b : list_boards(bus)) {
    const Take taken = take(rules, b.kind(), b.enumeration.port);
    if (b.lock == usb::PortLock::taken && (taken == Take::yes || taken == Take::bare_chip))
      among.push_back(std::move(b));
  }
  return among;
}

void tell_bare_chips_left(usb::Bus& bus) {
  if (!bus.pinned_port().empty()) return;
  const fx2::VendorProduct chip = fx2::bare_chip;
  for (const usb::Enumeration& e : bus.enumerations(usb::GUID_BARE_CHIP)) {
    const std::string port = shown_text(e.port);
    print_warning(
        "a bare chip, %04x:%04x (an EEPROM without a boot image), is on the bus %s and is left alone: a run not pinned "
        "never takes one; VELLAMOR_PORT=%s takes it",
        chip.vendor, chip.product, at_port(e.port).c_str(), e.port.empty() ? "PORT" : port.c_str());
  }
}

void refuse_a_choice(usb::HeldPortsBus& bus, const ChoiceRules& rules) {
  const std::vector<ListedBoard> among = boards_to_choose_among(bus, rules);
  if (among.size() < 2) return;
  print_failure_line("%zu boards are within reach and VELLAMOR_PORT names none: vellamor-board never picks one",
                     among.size());
  for (const ListedBoard& b : among) print_warning("  %s", board_line(b, among).c_str());
  print_warning("run it again with VELLAMOR_PORT=PORT for the board meant; nothing was sent to any board");
  std::exit(1);
}
