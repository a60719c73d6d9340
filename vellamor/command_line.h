// The banner, the help and usage texts, and the checks of the arguments.
#pragma once

#include <string>

#include "sernum/serial_stage.h"

// What the arguments amount to.
struct CommandLine {
  enum Verdict {
    accepted,        // the remaster may go on
    version,         // --version alone: the version, as vellamor-board gives its own
    help,            // fewer than two arguments
    usage,           // a file name without ".bix" or ".iic"
    unknown_option,  // `unknown` is neither /ser= nor /opt=
  } verdict = accepted;
  // The two file names lower-cased, as every message shows them; set
  // unless the verdict is help.
  std::string ram;
  std::string eeprom;
  // The option, normalised ('-' to '/', a fifth ':' to '='), as its message shows it.
  std::string unknown;
  // The texts of the last /ser= and the last /opt=, whole: stage 1 keeps
  // their first 31 characters, and says what it cut. Empty where none.
  std::string serial_number;
  std::string option_string;
};

// Checks the two file names and the options without printing anything or
// changing the arguments.
CommandLine check_command_line(int argc, const char* const* argv);

// Prints the banner and, for a command line that is not accepted, its help
// or usage text; for --version, the version alone, without the banner.
// Returns -1 when the remaster may go on, otherwise the exit status.
int print_command_line(const CommandLine& line);

// The compiler's __DATE__ of this build, as the banner shows it.
const char* build_date();
