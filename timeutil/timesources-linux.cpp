// The machine's clocks for TIMESOURCES on Linux.
#include <time.h>

#include "timeutil/ustimer.h"

void TIMESOURCES::utc_time(SYSTEMTIME* utc) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm broken;
  gmtime_r(&now.tv_sec, &broken);
  // tm counts years from 1900 and months from 0: March 2024 arrives as 124 and 2.
  utc->wYear = (uint16_t)(broken.tm_year + 1900);
  utc->wMonth = (uint16_t)(broken.tm_mon + 1);
  utc->wDayOfWeek = (uint16_t)broken.tm_wday;
  utc->wDay = (uint16_t)broken.tm_mday;
  utc->wHour = (uint16_t)broken.tm_hour;
  utc->wMinute = (uint16_t)broken.tm_min;
  utc->wSecond = (uint16_t)broken.tm_sec;
  // Cut, not rounded, so it stays within 0 to 999: 999999999 ns gives 999.
  utc->wMilliseconds = (uint16_t)(now.tv_nsec / 1000000);
}

TIMESOURCES& system_time_sources() {
  static TIMESOURCES machine;
  return machine;
}
