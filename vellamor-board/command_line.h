// The command line of vellamor-board: one operation and its arguments.
#pragma once

#include <string>
#include <vector>

#include "vellamor-board/firmware_boot_image.h"

struct BoardCommandLine {
  enum Operation {
    refused,     // `error` says why; status 2
    help,        // --help: the usage text on standard output, status 0
    version,     // --version
    list,        // every board within reach
    inspect,     // IMAGE...: no board
    read,        // RAM.bix OUT
    verify,      // RAM.bix IMAGE [/ser:... [/opt:...]]
    write,       // [--unbootable] RAM.bix IMAGE
    boot_image,  // FIRMWARE OUT.iic [--pair VID:PID] [--device BCD] [--disconnect] [--400khz]: no board
  } operation = refused;
  std::vector<std::string> files;  // the operation's files, in the order given
  // verify's /ser: and /opt: texts, whole; empty where none.
  std::string serial_number;
  std::string option_string;
  BootImageHeader boot;     // boot-image's header, from its options
  bool unbootable = false;  // write --unbootable: an image the chip would not boot is written all the same
  std::string error;        // one line, for standard error
};

// Checks the arguments without printing anything. A RAM image's name must
// contain ".bix" and an EEPROM image's ".iic", in any letter case, as the
// remaster's do, so that the two cannot change places; boot-image's OUT
// must contain ".iic" and its FIRMWARE not.
BoardCommandLine check_board_command_line(int argc, const char* const* argv);

// The usage text of --help.
const char* board_usage_text();
