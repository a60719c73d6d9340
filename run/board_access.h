// What carries the board for a run of either command, vellamor or
// vellamor-board: libusb or the simulated board, as the settings say, with
// the run's port locks and, for a pinned run, its pin.
#pragma once

#include <memory>

#include "boardchoice/choice.h"
#include "boardchoice/held_ports.h"
#include "record/run_record.h"
#include "run/environment.h"
#include "timeutil/sleep.h"
#include "usbdevice/bus.h"

struct BoardAccess {
  // What every board is opened through: the carrier, pinned when the run
  // is, without the boards of other runs, and watched for the record.
  std::unique_ptr<usb::Bus> bus;
  // The time stage 5 waits in: the simulated board's own when it does not wait.
  WaitClock* clock = &machine_clock();
  // Within `bus`: what leaves the other runs' boards out, and the locks.
  usb::HeldPortsBus* held = nullptr;
  // Which boards the run takes, as the settings say.
  ChoiceRules rules;
};

// Chooses and starts the carrier. Every run holds the port of each board
// it opens and leaves boards of other runs alone; a pinned run holds its
// port before the board is reached. The port and the serial string of the
// first board opened go to `record`. When a setting cannot be used (a port
// another run holds, a lock folder nobody may trust, a simulated board's
// folder that cannot be made) the command ends with status 1 and the
// setting's line, before any output.
void open_board_access(const Environment& environment, RunRecord& record, BoardAccess& access);

// What open_board_access would refuse, short of starting the carrier or
// taking a lock: for a check of what a run would do. The lock folder a
// run over USB would take is chosen, not made.
void check_board_access(const Environment& environment);
