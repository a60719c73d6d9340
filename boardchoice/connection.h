// Finding and opening the board, and showing what it is.
#pragma once

#include "boardchoice/board_kind.h"
#include "usbdevice/usbdevice.h"

// Opens the one board: the instrument first, then the board maker's firmware.
// Ends the process with status 1 when there is no usable board.
void connect_board(USBDEVICE& board, Connection connection = Connection::first);
void disconnect_board(USBDEVICE& board);
// The technician's next steps when neither identifier finds a device, on
// standard error, so that standard output stays as it always was: what
// was looked for, a bare chip within reach, the cable, the rule.
void explain_no_board(usb::Bus& bus, Connection connection);
void print_device_descriptor(USBDEVICE& board);
