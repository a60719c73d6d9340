// What a command that reaches a board is made of, once per process, for
// both vellamor and vellamor-board: the timer, the board and the serial,
// the three objects the design keeps for the whole process; and the
// record and the way to the board, which the command hands down to what
// fills or uses them.
#pragma once

#include "record/run_record.h"
#include "run/board_access.h"
#include "run/environment.h"
#include "sernum/sernum.h"
#include "stages/sequence.h"
#include "timeutil/ustimer.h"
#include "usbdevice/usbdevice.h"

extern USTIMER timer;
extern USBDEVICE board;
extern SERNUM serial;  // made in stage 1, or the board's own

// The record of a run of `operation` ("remaster", "write"), to the file the
// settings name: the carrier it runs on and, when pinned, its port, known
// before anything is locked or opened.
RunRecord& begin_record(const Environment& environment, const char* operation);

// What the stages of a run of this process work on: the three objects, the
// record, the settings' serial rules and way of reconnecting (on the
// machine's clock until the way to the board gives its own), the request
// and the files.
Run run_of(const Environment& environment, const SerialRequest& asked, const FileNames& files,
           const BackupFolder& backup);

// Chooses and starts the way to the board as the settings say
// (run/board_access.h) and gives it to `board`; it lives until after
// `board` is destroyed, which closes its device through it.
const BoardAccess& reach_board(const Environment& environment);
// The same for `run`, which gets the clock stage 5 waits in and the bus
// it looks at the other boards through.
const BoardAccess& reach_board(const Environment& environment, Run& run);
