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
  if (size > 0) memset(text, 0, (size_t)size);
}

// Copies at most size - 1 characters of source, so the last stays zero.
void put_text(char* text, int32_t size, const char* source) {
  if (size < 1) return;
  // Only the first size - 1 characters of source are looked at: with size 4, "abcdef" becomes
  // "abc".
  size_t length = strnlen(source, (size_t)size - 1);
  memcpy(text, source, length);
  text[length] = 0;
}

}  // namespace

char* USTIMER::time_text(int64_t us, char* text, int32_t size) {
  assert(text != NULL);
  clear_text(text, size);
  // The result can be ignored because the buffer was zeroed first: a failed call leaves an empty
  // or cut string that still ends in zero.
  format_local_time(time_locale, us, false, text, size);
  return text;
}

char* USTIMER::date_text(int64_t us, char* text, int32_t size) {
  assert(text != NULL);
  clear_text(text, size);
  format_local_time(time_locale, us, true, text, size);
  return text;
}

char* USTIMER::date_time_text(char* text, int32_t size, int64_t us) {
  assert(text != NULL);
  // Zero asks for the current time, so the instant 0 itself, the start of 1601, cannot be printed.
  if (us == 0) us = system_time_us();
  clear_text(text, size);
  char time[1024], date[1024];
  time_text(us, time, sizeof time);
  date_text(us, date, sizeof date);
  if (size > 0) snprintf(text, (size_t)size, "%s %s", date, time);
  return text;
}

char* USTIMER::interval_text(int64_t us, char* text, int32_t size, bool show_ms) {
  assert(text != NULL);
  clear_text(text, size);
  // Work on the magnitude unsigned, so that neither the rounding near
  // INT64_MAX nor the negation of INT64_MIN can overflow.
  const char* sign = us < 0 ? "-" : "";
  uint64_t magnitude = us < 0 ? 0 - (uint64_t)us : (uint64_t)us;
  // Both are rounded half up from the same magnitude: 499999 us gives 500 ms and 0 s, 500000 us
  // gives 1 s. Milliseconds are therefore shown only below half a second.
  uint64_t ms = (magnitude + 500) / 1000;
  uint64_t s = (magnitude + 500000) / 1000000;
  uint64_t years = s / 31556925, rest = s % 31556925;
  uint64_t days = rest / 86400;
  rest %= 86400;
  uint64_t hours = rest / 3600;
  rest %= 3600;
  uint64_t minutes = rest / 60, seconds = rest % 60;

  char full[128];
  // The largest nonzero unit picks the format, and smaller ones stay even when zero: 3600 s reads
  // "1h 0m 0s".
  if (years > 0)
    snprintf(full, sizeof full, "%s%" PRIu64 "y %" PRIu64 "d %" PRIu64 "h %" PRIu64 "m %" PRIu64 "s",
             sign, years, days, hours, minutes, seconds);
  else if (days > 0)
    snprintf(full, sizeof full, "%s%" PRIu64 "d %" PRIu64 "h %" PRIu64 "m %" PRIu64 "s", sign, days,
             hours, minutes, seconds);
  else if (hours > 0)
    snprintf(full, sizeof full, "%s%" PRIu64 "h %" PRIu64 "m %" PRIu64 "s", sign, hours, minutes,
             seconds);
  else if (minutes > 0)
    snprintf(full, sizeof full, "%s%" PRIu64 "m %" PRIu64 "s", sign, minutes, seconds);
  else if (seconds > 0 || !show_ms)
    snprintf(full, sizeof full, "%s%" PRIu64 " s", sign, seconds);
  else
    snprintf(full, sizeof full, "%s%" PRIu64 " ms", sign, ms);
  put_text(text, size, full);
  return text;
}

void USTIMER::set_log_file(const char* path) {
  // Cleared first, so a null path turns the log file off.
  memset(log_file_name, 0, sizeof log_file_name);
  if (path != NULL) put_text(log_file_name, sizeof log_file_name, path);
}

char* USTIMER::log(const char* format, ...) {
  // elapsed_us takes this same mutex, which is not recursive, so nothing called while it is held
  // may call elapsed_us or log.
  std::lock_guard<std::mutex> held(lock);

  char message[8192];
  memset(message, 0, sizeof message);
  if (format == NULL) {
    put_text(message, sizeof message, "(String missing or too large)\n");
  } else {
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
  }

  // Cleared only once message is formatted, so an argument pointing at the text an earlier call
  // returned is still read whole.
  memset(log_text, 0, sizeof log_text);
  // Only the start of a line is stamped: log("a") then log("b\n") yields one stamped line. A
  // message that opens with a newline gets no stamp.
  if (!at_line_start || message[0] == '\n') {
    put_text(log_text, sizeof log_text, message);
  } else {
    char stamp[64];
    memset(stamp, 0, sizeof stamp);
    date_time_text(stamp, sizeof stamp, 0);
    // The stamp is at most 63 characters, so its brackets always fit;
    // the message is cut where the text would pass 8191 characters.
    int prefix = snprintf(log_text, sizeof log_text, "[%s] ", stamp);
    put_text(log_text + prefix, (int32_t)sizeof log_text - prefix, message);
  }

  if (log_file_name[0] != 0) {
    FILE* file = fopen(log_file_name, "a+");
    if (file != NULL) {
      fprintf(file, "%s", log_text);
      fclose(file);
    }
  }

  size_t length = strlen(message);
  // Judged on message, since log_text may have lost the final newline to the stamp.
  at_line_start = length > 0 && message[length - 1] == '\n';
  return log_text;
}
