// Every board the commands can reach, and each one's line in
// `vellamor-board list` and where a choice is refused.
#pragma once

#include <string>
#include <vector>

#include "boardchoice/board_kind.h"
#include "boardchoice/held_ports.h"
#include "usbdevice/bus.h"
#include "usbdevice/protocol.h"

struct ListedBoard {
  usb::Enumeration enumeration;
  fx2::VendorProduct pair;                    // as it presents it; of one not opened, the pair it is listed under
  usb::PortLock lock = usb::PortLock::taken;  // taken: no other run holds its port
  bool opened = false;                        // its strings were read
  std::u16string serial;                      // the serial string it presents, when opened

  // What it is, as it was plugged in: a finished board is known by its serial.
  BoardKind kind() const { return classify(pair); }
};

// Every device within reach of `bus` (the run's, pinned when it is) that
// presents the instrument's pair, the board maker's or the bare chip's, in
// the order of their ports. Each one whose port no other run holds is
// opened, under its port's lock, for its strings, and let go at once; one
// that another run holds is left alone.
std::vector<ListedBoard> list_boards(usb::HeldPortsBus& bus);

// The same of every board on the bus, beneath the run's pin, but for the
// enumeration `left_out` (the run's own board), which is not opened again.
std::vector<ListedBoard> list_whole_bus(usb::HeldPortsBus& bus, const usb::Enumeration* left_out = nullptr);

// The board in one line without a line end: its port, pair, what it is,
// whether a run holds it, and its serial, each column as wide as it is
// for the widest of `all`.
std::string board_line(const ListedBoard& board, const std::vector<ListedBoard>& all);
