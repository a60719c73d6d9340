#include "run/command_process.h"

#include <string>

#include "console/failure.h"
#include "run/standard_descriptors.h"

// One translation unit, so that the order below is the order of
// construction.
namespace {

// First of all, before the timer and the board are built: no file may be
// opened on a closed 0, 1 or 2.
[[maybe_unused]] const bool standard_descriptors_open = (open_standard_descriptors(), true);

}  // namespace

SERNUM serial;

namespace {

// The record line is written after the destructors of everything below
// (the simulated board saves its state in one).
RunRecord& record = record_at_exit(serial);

// Defined before `board`, so that it is destroyed after it: the board's
// device object is closed through its bus at exit.
BoardAccess board_access;

}  // namespace

USTIMER timer(false);
USBDEVICE board;

RunRecord& begin_record(const Environment& environment, const char* operation) {
  if (std::string error; !record_to(environment.record, error))
    fail_on_setting("VELLAMOR_RECORD", "cannot write the record: " + error);
  record.operation = operation;
  record.simulated = environment.board == BoardChoice::sim;
  record.note_port(environment.port);
  return record;
}

Run run_of(const Environment& environment, const SerialRequest& asked, const FileNames& files,
           const BackupFolder& backup) {
  return {board, timer, serial, record, asked, environment.serial, files, {environment.reconnect}, backup, {}};
}

const BoardAccess& reach_board(const Environment& environment) {
  open_board_access(environment, record, board_access);
  board.bus = board_access.bus.get();
  return board_access;
}

const BoardAccess& reach_board(const Environment& environment, Run& run) {
  reach_board(environment);
  run.reconnect.clock = board_access.clock;
  run.held = board_access.held;
  return board_access;
}
