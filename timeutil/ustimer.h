// USTIMER: a microsecond clock counting from the timer's construction,
// cross-checked against an independent millisecond count, plus the
// Modified Julian Date of the UTC clock, time text and a stamped log.
#pragma once

#include <cstdint>

// Broken-down UTC time, field for field the record the serial-number
// code and its tests expect.
struct SYSTEMTIME {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDayOfWeek;  // 0 = Sunday
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};

// Everything the timer reads from the machine. The methods read the real
// Linux clocks; a test derives from it and overrides what it wants to steer.
class TIMESOURCES {
 public:
  virtual ~TIMESOURCES() = default;

  // Current UTC time, broken down, milliseconds and day of week included.
  virtual void utc_time(SYSTEMTIME* utc);
};

// The sources of the running machine; lives as long as the process.
TIMESOURCES& system_time_sources();

class USTIMER {
 public:
  // pin_thread: restrict the constructing thread to the first processor.
  // sources must outlive the timer.
  explicit USTIMER(int32_t pin_thread, TIMESOURCES& sources = system_time_sources());
  virtual ~USTIMER();

  USTIMER(const USTIMER&) = delete;
  USTIMER& operator=(const USTIMER&) = delete;

  // Current MJD with the fraction of the UTC day. When utc is not null it
  // receives the very reading the result was made from.
  double mjd_now(SYSTEMTIME* utc = nullptr);

  // Whole MJD day number of a proleptic Gregorian date (0 on 1858-11-17).
  // Arguments are not checked: day 0 or day 32 run into the next month.
  static double date_to_mjd(int32_t year, int32_t month, int32_t day);

 private:
  TIMESOURCES& sources;
};
