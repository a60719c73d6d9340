// The message with which a stage fails: printed where the console report
// expects it, and kept, whole, for the run's record, whatever became of
// standard output (a full disk, a closed pipe).
#pragma once

#include <string>

// Prints the message on standard output, as printf would, and keeps it.
void print_failure(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same for a message that completes the open progress line `line`,
// which was printed before: the kept message is the line and the message.
void print_failure_after(const std::string& line, const char* format, ...) __attribute__((format(printf, 2, 3)));

// One "vellamor: ..." line on standard error for a failure that has no
// text of its own on standard output; kept without the prefix.
void print_failure_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// What printf would print, whatever its length.
std::string printed_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The first failure message kept, as printed (line ends and bells
// included); empty while the run has not failed.
const std::string& failure_message();
