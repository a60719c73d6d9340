// What stands on the bus, by the identifiers the command opens boards
// under, each board at its port and what it is as boardchoice/ classifies
// it. Only the enumeration is read; no board is opened, so that a look
// never sends a request to a board another run is writing.
#pragma once

#include <string>
#include <vector>

#include "boardchoice/board_kind.h"
#include "run/environment.h"

namespace station {

struct BoardSeen {
  std::string port;
  BoardKind kind;  // as the board was plugged in: maker, finished or bare chip
};

// Every board the settings' carrier (libusb, or the simulated board in
// its folder, relative to the working folder) has now, in the order of
// their ports; false with `error` when the carrier cannot be started.
bool boards_on_bus(const Environment& settings, std::vector<BoardSeen>& boards, std::string& error);

}  // namespace station
