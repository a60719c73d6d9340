// Stage 5 of a remaster: the firmware just loaded re-enumerates the board,
// and the board is connected again as it comes back.
#pragma once

#include "boardchoice/board_identity.h"
#include "sernum/sernum.h"
#include "timeutil/sleep.h"
#include "usbdevice/usbdevice.h"

// How stage 5 waits for the loaded firmware to come back.
enum class Reconnect {
  wait,  // VELLAMOR_RECONNECT unset or "wait": the fixed ten seconds
  poll,  // "poll": as soon as the new enumeration is there, ten seconds at most
};

// Stage 5's way of waiting, and the time it waits in.
struct Reenumeration {
  Reconnect mode = Reconnect::wait;
  WaitClock* clock = &machine_clock();
};

// Prints its progress line, has the board re-enumerate, waits as `how`
// says and connects again, then proves that the board connected is the one
// loaded (boardchoice/board_identity.h) by `ram_serial`, the serial stamped
// into the RAM image. Ends the process with status 1 when no usable board
// comes back, or another one.
void stage_reenumeration(USBDEVICE& board, const Reenumeration& how, const RamSerial& ram_serial);
