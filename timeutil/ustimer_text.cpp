// Time text and the stamped message log of USTIMER.
#include <cassert>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "timeutil/platform.h"
#include "timeutil/ustimer.h"

namespace {

// Zero-fills a caller's buffer; a size below 1 leaves no room at all.
void clear_text(char* text, int32_t size) {
  if (size > 0) std::memset(text, 0, static_cast<size_t>(size));
}

// Copies at most size - 1 characters of source, so the last stays zero.
void put_text(char* text, int32_t size, const char* source) {
  if (size < 1) return;
  size_t length = strnlen(source, static_cast<size_t>(size) - 1);
  std::memcpy(text, source, length);
  text[length] = 0;
}

}  // namespace

TIMELOCALE* USTIMER::time_formats() {
  // Only time text needs the locale, and the command writes none: a
  // locale load on every run would be work, and under the leak checker a
  // failure, for nothing.
  std::call_once(time_locale_made, [this] { time_locale = open_time_locale(); });
  return time_locale;
}

char* USTIMER::time_text(int64_t us, char* text, int32_t size) {
  assert(text != nullptr);
  clear_text(text, size);
  format_local_time(time_formats(), us, false, text, size);
  return text;
}

char* USTIMER::date_text(int64_t us, char* text, int32_t size) {
  assert(text != nullptr);
  clear_text(text, size);
  format_local_time(time_formats(), us, true, text, size);
  return text;
}

char* USTIMER::date_time_text(char* text, int32_t size, int64_t us) {
  assert(text != nullptr);
  if (us == 0) us = system_time_us();
  clear_text(text, size);
  char time[1024], date[1024];
  time_text(us, time, sizeof time);
  date_text(us, date, sizeof date);
  if (size > 0) std::snprintf(text, static_cast<size_t>(size), "%s %s", date, time);
  return text;
}

char* USTIMER::interval_text(int64_t us, char* text, int32_t size, bool show_ms) {
  assert(text != nullptr);
  clear_text(text, size);
  // Work on the magnitude unsigned, so that neither the rounding near
  // INT64_MAX nor the negation of INT64_MIN can overflow.
  const char* sign = us < 0 ? "-" : "";
  uint64_t magnitude = us < 0 ? 0 - static_cast<uint64_t>(us) : static_cast<uint64_t>(us);
  uint64_t ms = (magnitude + 500) / 1000;
  uint64_t s = (magnitude + 500000) / 1000000;
  uint64_t years = s / 31556925, rest = s % 31556925;
  uint64_t days = rest / 86400;
  rest %= 86400;
  uint64_t hours = rest / 3600;
  rest %= 3600;
  uint64_t minutes = rest / 60, seconds = rest % 60;

  char full[128];
  if (years > 0)
    std::snprintf(full, sizeof full, "%s%" PRIu64 "y %" PRIu64 "d %" PRIu64 "h %" PRIu64 "m %" PRIu64 "s", sign, years,
                  days, hours, minutes, seconds);
  else if (days > 0)
    std::snprintf(full, sizeof full, "%s%" PRIu64 "d %" PRIu64 "h %" PRIu64 "m %" PRIu64 "s", sign, days, hours,
                  minutes, seconds);
  else if (hours > 0)
    std::snprintf(full, sizeof full, "%s%" PRIu64 "h %" PRIu64 "m %" PRIu64 "s", sign, hours, minutes, seconds);
  else if (minutes > 0)
    std::snprintf(full, sizeof full, "%s%" PRIu64 "m %" PRIu64 "s", sign, minutes, seconds);
  else if (seconds > 0 || !show_ms)
    std::snprintf(full, sizeof full, "%s%" PRIu64 " s", sign, seconds);
  else
    std::snprintf(full, sizeof full, "%s%" PRIu64 " ms", sign, ms);
  put_text(text, size, full);
  return text;
}

void USTIMER::set_log_file(const char* path) {
  std::memset(log_file_name, 0, sizeof log_file_name);
  if (path != nullptr) put_text(log_file_name, sizeof log_file_name, path);
}

char* USTIMER::log(const char* format, ...) {
  std::lock_guard<std::mutex> held(lock);

  char message[8192];
  std::memset(message, 0, sizeof message);
  if (format == nullptr) {
    put_text(message, sizeof message, "(String missing or too large)\n");
  } else {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
  }

  std::memset(log_text, 0, sizeof log_text);
  if (!at_line_start || message[0] == '\n') {
    put_text(log_text, sizeof log_text, message);
  } else {
    char stamp[64];
    std::memset(stamp, 0, sizeof stamp);
    date_time_text(stamp, sizeof stamp, 0);
    // The stamp is at most 63 characters, so its brackets always fit;
    // the message is cut where the text would pass 8191 characters.
    int prefix = std::snprintf(log_text, sizeof log_text, "[%s] ", stamp);
    put_text(log_text + prefix, static_cast<int32_t>(sizeof log_text) - prefix, message);
  }

  if (log_file_name[0] != 0) {
    std::FILE* file = std::fopen(log_file_name, "a+");
    if (file != nullptr) {
      std::fprintf(file, "%s", log_text);
      std::fclose(file);
    }
  }

  size_t length = std::strlen(message);
  at_line_start = length > 0 && message[length - 1] == '\n';
  return log_text;
}
