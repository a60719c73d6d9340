// One row of the interruption table: a remaster on the simulated board cut
// at one of its EEPROM requests, then the board plugged in again, booting
// from what its EEPROM holds, and a run pinned to its port. The table test
// holds this build to every row; bench/interruption.sh counts the boards a
// command of any commit loses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/run_command.h"

namespace interruption {

enum class Cut {
  unplug,  // the board leaves the bus as the request arrives (unplug_at=)
  kill,    // the run is killed with SIGKILL as the request arrives (kill_at=)
};

const char* name(Cut cut);

// The 8192-byte boot image of the instrument each row writes: the header,
// 8147 bytes of firmware from 0 (with the placeholder at placeholder_at)
// in records of at most 1023 bytes, and the record that lets the 8051 run.
std::vector<uint8_t> instrument_image();
constexpr long placeholder_at = 12 + 0x40;
// The RAM image: firmware with its placeholder at 0x100.
std::vector<uint8_t> ram_image();

struct Row {
  CommandRun cut;                   // the run cut at the request (serial CUT)
  std::vector<uint8_t> kept;        // the board's EEPROM after it
  CommandRun rescue;                // the pinned run after it (serial RESCUED)
  std::vector<uint8_t> remastered;  // the board's EEPROM after that
  // The rescue verified the image stamped with its serial: the board is not lost.
  bool saved;
};

// The row that cuts at EEPROM request `request` (from 1), run by `binary`
// in a folder of its own.
Row run_row(const std::string& binary, Cut cut, int request);

// The EEPROM write requests of an uncut remaster by `binary`.
int write_requests(const std::string& binary);

}  // namespace interruption
