// USTIMER: a microsecond clock counting from the timer's construction,
// cross-checked against an independent millisecond count, plus the
// Modified Julian Date of the UTC clock, time text and a stamped log.
#pragma once

#include <cstdint>
#include <mutex>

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

// A file's times as counts of 100 ns since 1601-01-01 00:00 UTC.
struct FILETIMES {
  int64_t created;
  int64_t written;
  int32_t created_known;  // false where the file system keeps no birth time
};

// Everything the timer reads from the machine. The methods read the real
// Linux clocks; a test derives from it and overrides what it wants to steer.
class TIMESOURCES {
 public:
  virtual ~TIMESOURCES() = default;

  // Fine counter: counts per second, false when there is no such counter
  // (CLOCK_MONOTONIC_RAW in nanoseconds).
  virtual bool perf_frequency(int64_t* counts_per_second);
  virtual int64_t perf_counter();
  // Millisecond count to fall back on without a fine counter (CLOCK_MONOTONIC).
  virtual uint32_t mm_time();
  // Independent millisecond count the clock is checked against; it keeps
  // counting through a suspend (CLOCK_BOOTTIME).
  virtual uint32_t tick_count();
  // Current UTC time, broken down, milliseconds and day of week included.
  virtual void utc_time(SYSTEMTIME* utc);
  // Current UTC time as 100 ns since 1601-01-01.
  virtual int64_t utc_file_time();
  // Birth and last-modification times of a file; false when it cannot be
  // opened for reading or is no regular file.
  virtual bool file_times(const char* path, FILETIMES* times);
};

// The sources of the running machine; lives as long as the process.
TIMESOURCES& system_time_sources();

struct THREADMASK;  // a thread's processor set, kept to be restored
struct TIMELOCALE;  // the locale whose date and time formats the text uses

class USTIMER {
 public:
  // pin_thread: restrict the constructing thread to the first processor;
  // the destructor gives the destroying thread its old set back.
  // sources must outlive the timer.
  explicit USTIMER(int32_t pin_thread, TIMESOURCES& sources = system_time_sources());

  USTIMER(const USTIMER&) = delete;
  USTIMER& operator=(const USTIMER&) = delete;

  // Starts the fine source (or the millisecond fallback) counting afresh.
  // Takes no lock: only the constructor and elapsed_us call it.
  virtual void calibrate();
  // Prints one TIMEUTIL line if the clock ever met trouble, else nothing.
  virtual ~USTIMER();

  // Microseconds since construction. Never smaller than an earlier result,
  // from whichever thread. When the fine source and the tick count differ
  // by more than 0.2 s over one step the clock follows the tick count.
  virtual int64_t elapsed_us();
  virtual int64_t elapsed_ms();

  // Last-write time of path in microseconds since 1601-01-01 UTC, or -1
  // when the file cannot be opened for reading, or is a folder or no
  // regular file (created_us is then left alone).
  // created_us, if not null, receives the birth time; where the file
  // system keeps none it receives the last-write time, so that a caller
  // never sees a file as older than the evidence shows.
  virtual int64_t file_times_us(const char* path, int64_t* created_us);
  // Current UTC time in microseconds since 1601-01-01.
  virtual int64_t system_time_us();

  // Local time of day / local date of a stamp on the 1601 scale (0 is
  // 1601-01-01 00:00 UTC), in the LC_TIME formats %X and %x of the
  // environment at the timer's first time text. A buffer too small for the
  // format, or a stamp local time cannot show, gives an empty text.
  virtual char* time_text(int64_t us, char* text, int32_t size);
  virtual char* date_text(int64_t us, char* text, int32_t size);
  // Date, a blank and time; us of 0 means now.
  virtual char* date_time_text(char* text, int32_t size, int64_t us);
  // A signed interval as "1d 1h 1m 1s", "2 s" or "500 ms".
  virtual char* interval_text(int64_t us, char* text, int32_t size, bool show_ms);

  // File that log appends to; null or empty turns it off. Cut at 259 characters.
  virtual void set_log_file(const char* path);
  // Formats a message, stamps each new line with the local date and time
  // in brackets, appends it to the log file if one is set and returns it.
  // The text stays valid until the next log call.
  virtual char* log(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Current MJD with the fraction of the UTC day. When utc is not null it
  // receives the very reading the result was made from.
  double mjd_now(SYSTEMTIME* utc = nullptr);

  // Whole MJD day number of a proleptic Gregorian date (0 on 1858-11-17).
  // Arguments are not checked: day 0 or day 32 run into the next month.
  static double date_to_mjd(int32_t year, int32_t month, int32_t day);

  // Clock state. The millisecond readings are kept sign-widened from 32
  // bits; their steps are taken modulo 2^32 so that neither 2^31 nor the
  // wrap at 2^32 ms is mistaken for a jump.
  int32_t perf_counter_present;
  double us_per_count;
  int64_t offset_us;
  int64_t count_base;
  int64_t tick_base;
  int64_t mm_base;
  int64_t count_last;
  int64_t tick_last;
  int64_t mm_last;
  int64_t last_us;
  THREADMASK* old_affinity_mask;  // null when the thread was not pinned
  std::mutex lock;                // serialises elapsed_us and log
  char log_file_name[260];
  int32_t at_line_start;
  char log_text[8192];
  int64_t min_disagreement;
  int64_t max_disagreement;
  int32_t disagreements;
  int64_t largest_retrograde;
  int32_t retrograde_jumps;

  // Milliseconds counted by the tick count since construction and by the
  // millisecond fallback since the last calibration, summed from steps.
  int64_t tick_total_ms;
  int64_t mm_total_ms;

 private:
  // The LC_TIME formats, made from the environment at the first time text.
  TIMELOCALE* time_formats();

  TIMESOURCES& sources;
  TIMELOCALE* time_locale;
  std::once_flag time_locale_made;
};
