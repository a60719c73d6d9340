// Finding and opening the board, and showing what it is.
#pragma once

#include "usbdevice/usbdevice.h"

// Opens the one board: the instrument first, then the board maker's firmware.
// Ends the process with status 1 when there is no usable board.
void connect_board(USBDEVICE& board);
void disconnect_board(USBDEVICE& board);
void print_device_descriptor(USBDEVICE& board);
