// A board model attached in the same process: the port our driver layer
// opens is a direct view of the model.
#pragma once

#include <memory>
#include <string>

#include "boardmodel/board_model.h"
#include "usbdevice/bus.h"

namespace sim {

// Opens the board, standing at `port`, as it presents itself now. The port
// keeps what it read at opening (descriptor, serial string, endpoints) and
// goes stale when the board re-enumerates or leaves the bus. The board must
// outlive the port.
std::unique_ptr<usb::Port> open_in_process(BoardModel& board, const std::string& port);

}  // namespace sim
