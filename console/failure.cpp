#include "console/failure.h"

#include <cstdarg>
#include <cstdio>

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

void keep(const std::string& text) {
  if (failed) return;
  failed = true;
  kept = text;
}

}  // namespace

void print_failure(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = formatted(format, args);
  va_end(args);
  keep(text);
  std::fputs(text.c_str(), stdout);
}

void print_failure_after(const std::string& line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = formatted(format, args);
  va_end(args);
  keep(line + text);
  std::fputs(text.c_str(), stdout);
}

void print_failure_line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = formatted(format, args);
  va_end(args);
  keep(text);
  std::fflush(stdout);
  std::fprintf(stderr, "vellamor: %s\n", text.c_str());
}

std::string printed_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatted(format, args);
  va_end(args);
  return text;
}

const std::string& failure_message() { return kept; }
