// Which boards a command takes, for every command: a run of vellamor or
// vellamor-board, the batch and the station. A default identity is shared
// by every chip of its kind, so a board is taken only where nobody else's
// can stand in for it: at the one port a run is pinned to, or as the one
// board of ours within reach.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "boardchoice/board_kind.h"
#include "boardchoice/held_ports.h"
#include "boardchoice/listing.h"
#include "usbdevice/bus.h"

struct ChoiceRules {
  std::string pin;  // the one port the run sees (VELLAMOR_PORT); empty: every port
  // Where a bare chip may be taken, as the maker's board: the pin with
  // VELLAMOR_BARE_CHIP=take, or a station's rescue ports. Every FX2LP whose
  // EEPROM holds no boot image presents it, whoever's device it is.
  std::vector<std::string> bare_chip_ports;
  // Boards that are the instrument already: a run takes one and settles
  // its serial (VELLAMOR_FINISHED); the batch leaves them unless told.
  bool finished = true;
};

// The rules of a run as its settings give them: pinned to `pin` (empty:
// not pinned), taking the bare chip there when `bare_chip` says so.
ChoiceRules run_rules(const std::string& pin, bool bare_chip);

// Whether a bare chip at `port` may be taken.
bool takes_bare_chip(const ChoiceRules& rules, const std::string& port);

// What becomes of a board of `kind`, as the board was plugged in, at `port`.
enum class Take {
  yes,        // a run takes it
  finished,   // left: the instrument already, and finished boards are left
  bare_chip,  // left: a bare chip at a port not named for one
  no,         // left: no board of ours, or not at the pin
};
Take take(const ChoiceRules& rules, BoardKind kind, const std::string& port);

// Holds the pinned port for the rest of the process, before anything else
// reaches the board: a second run pinned to it ends here, before any
// output, with status 1 and VELLAMOR_PORT's line. Nothing without a pin.
void hold_pinned_port(usb::HeldPorts& ports, const ChoiceRules& rules);

// The boards a run sees through `carrier`: the pin's port alone, with the
// bare chip there beside the maker's firmware where the rules take it, and
// never a board whose port another run holds (`ports`).
std::unique_ptr<usb::HeldPortsBus> choosing_bus(std::unique_ptr<usb::Bus> carrier,
                                                std::unique_ptr<usb::HeldPorts> ports, const ChoiceRules& rules);

// The boards a run without a pin would have to choose among: each one
// within reach that no other run holds and that the rules take, and each
// bare chip, which it leaves only for want of a pin: it may be the board
// meant. Empty for a pinned run, which has no choice to make.
std::vector<ListedBoard> boards_to_choose_among(usb::HeldPortsBus& bus, const ChoiceRules& rules);

// A run without a pin that has taken a board says, on standard error, of
// each bare chip on `bus` that it is left alone, and at which port: it may
// be the board the technician meant. Nothing for a pinned run, which sees
// only its port.
void tell_bare_chips_left(usb::Bus& bus);

// vellamor-board never chooses: with two boards or more to choose among,
// it names them and ends the process with status 1 before any is touched.
void refuse_a_choice(usb::HeldPortsBus& bus, const ChoiceRules& rules);
