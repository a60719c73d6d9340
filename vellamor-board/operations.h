// The operations of vellamor-board that reach a board's EEPROM: through
// the firmware of a RAM image, loaded and reconnected to as the remaster's
// stages 4 and 5 do, with the remaster's own stages wherever they serve.
// Each ends the process: status 0 when it did what it says, 1 otherwise.
#pragma once

#include "boardchoice/choice.h"
#include "boardchoice/held_ports.h"
#include "sernum/serial_stage.h"
#include "stages/eeprom_backup.h"
#include "stages/reenumeration.h"
#include "usbdevice/usbdevice.h"

struct BoardRun {
  USBDEVICE& board;          // connected through the run's bus
  usb::HeldPortsBus& held;   // within it: for the boards an unpinned run must not choose among
  const ChoiceRules& rules;  // which boards the run takes
  const Reenumeration& reconnect;
};

// Prints a line for each board within reach of `bus`; none is said on
// standard output, with the hints of the remaster, and the status is 1.
[[noreturn]] void run_list(usb::HeldPortsBus& bus);

// The whole EEPROM into a new file `out`, written whole or not at all and
// never over a file, then shown as `inspect` shows an image.
[[noreturn]] void run_read(const BoardRun& run, const char* ram, const char* out);

// The EEPROM compared with `image` stamped with the serial `asked` gives,
// or else the one the board presents; nothing is written to the EEPROM.
// Status 1 when they differ, with the first offset that does and the
// number of bytes that do.
[[noreturn]] void run_verify(const BoardRun& run, const char* ram, const char* image, const SerialRequest& asked);

// `image` written as it is, unstamped, as stage 6 writes (kept first in
// `backup` where the run has one, the boot header last), and verified as
// stage 7 verifies.
[[noreturn]] void run_write(const BoardRun& run, const char* ram, const char* image, const BackupFolder& backup);
