// The banner, the help and usage texts, and the checks of the arguments.
#pragma once

#include <string>

// What the arguments amount to.
struct CommandLine {
  enum Verdict {
    accepted,        // the remaster may go on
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
};

// Checks the two file names and the options without printing anything or
// changing the arguments. Fills serial_number and option_string (32 bytes
// each, at most 31 characters).
CommandLine check_command_line(int argc, const char* const* argv, char* serial_number, char* option_string);

// Prints the banner and, for a command line that is not accepted, its help
// or usage text. Returns -1 when the remaster may go on, otherwise the exit
// status.
int print_command_line(const CommandLine& line);

// The compiler's __DATE__ of this build, as the banner shows it.
const char* build_date();
