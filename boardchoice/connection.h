// Finding and opening the board, and showing what it is.
#pragma once

#include <functional>

#include "boardchoice/board_kind.h"
#include "usbdevice/usbdevice.h"

// Opens the one board: the instrument first, then the board maker's firmware.
// Ends the process with status 1 when there is no usable board. After the
// re-enumeration, `came_back_late`, when given, watches a while longer for
// a board that is not there, so that the hint can name what takes it.
void connect_board(USBDEVICE& board, Connection connection = Connection::first,
                   const std::function<bool()>& came_back_late = {});
void disconnect_board(USBDEVICE& board);
// The technician's next steps when neither identifier finds a device, on
// standard error, so that standard output stays as it always was: what
// was looked for, a bare chip within reach, the cable, the rule. With
// `late`, the board came back after the fixed wait had given up on it.
void explain_no_board(usb::Bus& bus, Connection connection, bool late = false);
void print_device_descriptor(USBDEVICE& board);
