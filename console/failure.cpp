#include "console/failure.h"

#include "console/progress_line.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

// Never destroyed: the record reads it at exit, after the destructors.
std::string& kept = *new std::string;
bool failed = false;

std::string formatted(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, again);
  va_end(again);
  if (n <= 0) return "";
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.pop_back();
  return text;
}

// Declares `text`, what printf would print for the calling function's
// format and arguments.
#define FORMAT_ARGUMENTS(text, format) \
  std::string text;                    \
  do {                                 \
    va_list args;                      \
    va_start(args, format);            \
    text = formatted(format, args);    \
    va_end(args);                      \
  } while (false)

void keep(const std::string& text) {
  if (failed) return;
  failed = true;
  kept = text;
}

// The command's name, as every line on standard error begins.
const char* program = "vellamor";

void on_stderr(const std::string& text) {
  erase_progress();
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", program, text.c_str());
}

}  // namespace

void print_failure(const char* format, ...) {
  erase_progress();
  FORMAT_ARGUMENTS(text, format);
  keep(text);
  std::fputs(text.c_str(), stdout);
}

void print_failure_after(const std::string& line, const char* format, ...) {
  erase_progress();
  FORMAT_ARGUMENTS(text, format);
  keep(line + text);
  std::fputs(text.c_str(), stdout);
}

void print_failure_line(const char* format, ...) {
  FORMAT_ARGUMENTS(text, format);
  keep(text);
  on_stderr(text);
}

std::string setting_error(const char* name, const std::string& what) { return std::string(name) + ": " + what; }

void print_setting_error(const std::string& line) {
  keep(line);
  on_stderr(line);
}

void fail_on_setting(const char* name, const std::string& what) {
  print_setting_error(setting_error(name, what));
  std::exit(1);
}

void print_warning(const char* format, ...) {
  FORMAT_ARGUMENTS(text, format);
  on_stderr(text);
}

void print_note(const char* format, ...) {
  erase_progress();
  FORMAT_ARGUMENTS(text, format);
  std::fputs(text.c_str(), stdout);
}

void print_progress(const char* format, ...) {
  erase_progress();
  FORMAT_ARGUMENTS(text, format);
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

void begin_console(const char* name) {
  program = name;
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

std::string printed_text(const char* format, ...) {
  FORMAT_ARGUMENTS(text, format);
  return text;
}

const std::string& failure_message() { return kept; }
