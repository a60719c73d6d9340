// The operations of vellamor-board that reach a board's EEPROM: through
// the firmware of a RAM image, loaded and reconnected to as the remaster's
// stages 4 and 5 do, with the remaster's own stages wherever they serve.
// Each ends the process: status 0 when it did what it says, 1 otherwise.
#pragma once

#include "boardchoice/choice.h"
#include "boardchoice/held_ports.h"
#include "stages/sequence.h"

// What an operation needs to refuse a choice among boards.
struct BoardsInReach {
  usb::HeldPortsBus& held;   // the run's bus, without the other runs' boards
  const ChoiceRules& rules;  // which boards the run takes
};

// Prints a line for each board within reach of `bus`; none is said on
// standard output, with the hints of the remaster, and the status is 1.
[[noreturn]] void run_list(usb::HeldPortsBus& bus);

// The whole EEPROM into a new file `out`, written whole or not at all and
// never over a file, then shown as `inspect` shows an image. The run's
// files name the RAM image.
[[noreturn]] void run_read(Run& run, const BoardsInReach& choice, const char* out);

// The EEPROM compared with the run's EEPROM image stamped with the serial
// its request gives, or else the one the board presents; nothing is
// written to the EEPROM. Status 1 when they differ, with the first offset
// that does and the number of bytes that do.
[[noreturn]] void run_verify(Run& run, const BoardsInReach& choice);

// The run's EEPROM image written as it is, unstamped, as stage 6 writes
// (kept first in the run's backup folder where it has one, the boot header
// last), and verified as stage 7 verifies. An image the chip would never
// come up from, or that holds no boot image, is refused before any request
// unless `unbootable`, and then written with a line that says so.
[[noreturn]] void run_write(Run& run, const BoardsInReach& choice, bool unbootable);
