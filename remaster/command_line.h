// The banner, the help and usage texts, and the checks of the arguments.
#pragma once

// Prints the banner, then checks the two file names and the options,
// lower-casing the names and normalising the options in place.
// Fills serial_number and option_string (32 bytes each, at most 31
// characters). Returns -1 when the remaster may go on, otherwise the exit
// status, after the help or usage text has been printed.
int read_command_line(int argc, char** argv, char* serial_number, char* option_string);

// The compiler's __DATE__ of this build, as the banner shows it.
const char* build_date();
