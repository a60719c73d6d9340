// Opening a file the command only reads: an image, station.txt, the
// simulated board's eeprom.bin, a file whose times are asked for.
#pragma once

#include <string>

// Opens path for reading without ever blocking and answers the descriptor
// (close-on-exec), or -1 with errno set. Only a regular file is answered:
// a FIFO, a device or a socket could block the command or feed it for ever,
// so those fail with EINVAL, a directory with EISDIR.
int open_input_file(const char* path);

// Why open_input_file refused `path` with `error_number`, for people: "a
// FIFO, not a regular file" and the like for EINVAL, else the error's text.
std::string input_file_refusal(const char* path, int error_number);
