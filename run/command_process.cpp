#include "run/command_process.h"

#include "record/run_record.h"
#include "run/standard_descriptors.h"
#include "stages/sequence.h"

// One translation unit, so that the order below is the order of
// construction.
namespace {

// First of all, before the timer and the board are built: no file may be
// opened on a closed 0, 1 or 2. The record line is written after their
// destructors (the simulated board saves its state in one).
[[maybe_unused]] const bool standard_descriptors_open = (open_standard_descriptors(), true);
[[maybe_unused]] const bool record_at_exit = (write_record_at_exit(serial), true);

}  // namespace

Environment environment;

// Defined before `board`, so that it is destroyed after it: the board's
// device object is closed through its bus at exit.
BoardAccess board_access;

USTIMER timer(false);
USBDEVICE board;

BackupFolder backup;
