#include "timeutil/ustimer.h"

USTIMER::USTIMER(int32_t pin_thread, TIMESOURCES& sources) : sources(sources) {
  (void)pin_thread;
}

USTIMER::~USTIMER() {}

double USTIMER::date_to_mjd(int32_t year, int32_t month, int32_t day) {
  // C++ division truncates toward zero, which the January/February
  // correction c relies on. Wider intermediates keep absurd years from
  // overflowing; for real dates the result is the same.
  int64_t y = year, m = month;
  int64_t a = (m + 9) / 12;
  int64_t b = 7 * (y + a) / 4;
  int64_t c = (m - 9) / 7;
  int64_t d = (y + c) / 100;
  int64_t e = 3 * (d + 1) / 4;
  int64_t f = 275 * m / 9;
  return (double)(367 * y - b - e + f + day - 678972);
}

double USTIMER::mjd_now(SYSTEMTIME* utc) {
  SYSTEMTIME now;
  sources.utc_time(&now);
  if (utc != nullptr) *utc = now;
  int32_t seconds_of_day = (now.wHour * 60 + now.wMinute) * 60 + now.wSecond;
  double day_seconds = (double)seconds_of_day + now.wMilliseconds / 1000.0;
  return date_to_mjd(now.wYear, now.wMonth, now.wDay) + day_seconds / 86400.0;
}
