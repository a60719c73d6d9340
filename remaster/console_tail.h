// The end of what the run printed, kept for the record: every stage prints
// its failure and ends the process, so the last line printed is the
// message of the first failure.
#pragma once

#include <string>

// From now on, standard output goes through a stream that passes every
// byte on to descriptor 1 unchanged and keeps the last few kilobytes.
// False when that stream cannot be made; output is then left as it was.
bool keep_console_tail();

// The last line printed that holds more than line ends, without bell
// characters; flushes standard output first.
std::string last_console_line();
