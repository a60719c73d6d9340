// How the command speaks, every text but the progress lines in one place.
// Which to use when:
// - print_failure, print_failure_after: a stage fails with the text the
//   console report has for it, on standard output.
// - print_failure_line: the run fails for a reason standard output has no
//   text for, on standard error.
// - print_setting_error: a setting cannot be used, before the run's
//   stages; the caller ends the command with status 1.
// - print_warning: a line on standard error beside the fixed text standard
//   output keeps: the run goes on, but not quite as it should (a station
//   line that is no number, a trace that cannot be written), or why a step
//   went wrong and what to try next (no board found, a failed transfer).
// - print_note: a line of the console report that fails no stage itself
//   (a board that cannot be opened), on standard output.
// - print_progress: a progress line left open ("Programming FX2 8051 RAM
//   ... "), on standard output, flushed at once: what follows it may
//   block (a transfer, a wait), and the line must be seen meanwhile.
// The failures are kept, the first one whole, for the run's record,
// whatever became of standard output (a full disk, a closed pipe). Every
// line on standard error begins with the command's name ("vellamor: "),
// written here alone, after standard output is flushed, so the two appear
// in order.
#pragma once

#include <string>

#define VELLAMOR_PRINTF(format_index) __attribute__((format(printf, format_index, format_index + 1)))

void print_failure(const char* format, ...) VELLAMOR_PRINTF(1);
// For a message that completes the open progress line `line`, printed
// before: the kept message is the line and the message.
void print_failure_after(const std::string& line, const char* format, ...) VELLAMOR_PRINTF(2);
// Kept without the prefix.
void print_failure_line(const char* format, ...) VELLAMOR_PRINTF(1);

// "NAME: what", the form of every message about a setting.
std::string setting_error(const char* name, const std::string& what);
// One line made by setting_error; kept, so the record says why the run
// ended.
void print_setting_error(const std::string& line);
// The same for a setting `name` that says `what`, and the command ends
// with status 1.
[[noreturn]] void fail_on_setting(const char* name, const std::string& what);

void print_warning(const char* format, ...) VELLAMOR_PRINTF(1);
void print_note(const char* format, ...) VELLAMOR_PRINTF(1);
void print_progress(const char* format, ...) VELLAMOR_PRINTF(1);

// The command's console, first of all in its main: `name` begins each line
// on standard error, and standard output is written a line at a time, so
// that a whole line is out before anything that follows it blocks.
void begin_console(const char* name);

// What printf would print, whatever its length.
std::string printed_text(const char* format, ...) VELLAMOR_PRINTF(1);

// The first failure message kept, as printed (line ends and bells
// included); empty while the run has not failed.
const std::string& failure_message();
