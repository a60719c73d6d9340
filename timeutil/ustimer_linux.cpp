// The Linux side of USTIMER: its clocks, file times, processor pinning and
// local time text.
#include <fcntl.h>
#include <locale.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cassert>
#include <cstring>

#include "files/input_file.h"
#include "timeutil/platform.h"
#include "timeutil/ustimer.h"

namespace {

// Seconds from 1601-01-01 to 1970-01-01, both UTC.
constexpr int64_t kUnixEpochIn1601 = 11644473600;

int64_t file_time(int64_t unix_seconds, int64_t nanoseconds) {
  return (unix_seconds + kUnixEpochIn1601) * 10000000 + nanoseconds / 100;
}

uint32_t milliseconds(clockid_t clock) {
  struct timespec now;
  clock_gettime(clock, &now);
  // Cut to 32 bits on purpose: the timer is built for counters that wrap.
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000);
}

}  // namespace

bool TIMESOURCES::perf_frequency(int64_t* counts_per_second) {
  struct timespec resolution;
  if (clock_getres(CLOCK_MONOTONIC_RAW, &resolution) != 0) return false;
  *counts_per_second = 1000000000;
  return true;
}

int64_t TIMESOURCES::perf_counter() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_RAW, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

uint32_t TIMESOURCES::mm_time() { return milliseconds(CLOCK_MONOTONIC); }

uint32_t TIMESOURCES::tick_count() { return milliseconds(CLOCK_BOOTTIME); }

void TIMESOURCES::utc_time(SYSTEMTIME* utc) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm broken;
  gmtime_r(&now.tv_sec, &broken);
  utc->wYear = static_cast<uint16_t>(broken.tm_year + 1900);
  utc->wMonth = static_cast<uint16_t>(broken.tm_mon + 1);
  utc->wDayOfWeek = static_cast<uint16_t>(broken.tm_wday);
  utc->wDay = static_cast<uint16_t>(broken.tm_mday);
  utc->wHour = static_cast<uint16_t>(broken.tm_hour);
  utc->wMinute = static_cast<uint16_t>(broken.tm_min);
  utc->wSecond = static_cast<uint16_t>(broken.tm_sec);
  utc->wMilliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
}

int64_t TIMESOURCES::utc_file_time() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return file_time(now.tv_sec, now.tv_nsec);
}

bool TIMESOURCES::file_times(const char* path, FILETIMES* times) {
  if (path == nullptr) return false;
  // The times are those of a file opened for reading: one the user may not
  // read, or a folder, has none to give.
  const int fd = open_input_file(path);
  if (fd < 0) return false;
  struct statx status;
  const int looked = statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_MTIME | STATX_BTIME, &status);
  close(fd);
  if (looked != 0) return false;
  if ((status.stx_mask & STATX_MTIME) == 0) return false;
  times->written = file_time(status.stx_mtime.tv_sec, status.stx_mtime.tv_nsec);
  times->created_known = (status.stx_mask & STATX_BTIME) != 0;
  times->created = times->created_known ? file_time(status.stx_btime.tv_sec, status.stx_btime.tv_nsec) : 0;
  return true;
}

TIMESOURCES& system_time_sources() {
  static TIMESOURCES machine;
  return machine;
}

struct THREADMASK {
  cpu_set_t cpus;
};

THREADMASK* pin_to_first_processor() {
  THREADMASK previous;
  if (sched_getaffinity(0, sizeof previous.cpus, &previous.cpus) != 0) return nullptr;
  cpu_set_t first;
  CPU_ZERO(&first);
  CPU_SET(0, &first);
  if (sched_setaffinity(0, sizeof first, &first) != 0) return nullptr;
  return new THREADMASK(previous);
}

void restore_thread_mask(THREADMASK* previous) {
  sched_setaffinity(0, sizeof previous->cpus, &previous->cpus);
  delete previous;
}

struct TIMELOCALE {
  locale_t formats;
};

TIMELOCALE* open_time_locale() {
  // A locale object of our own: the process-wide locale is not ours to set.
  locale_t formats = newlocale(LC_TIME_MASK, "", locale_t(0));
  if (formats == locale_t(0)) formats = newlocale(LC_TIME_MASK, "C", locale_t(0));
  assert(formats != locale_t(0));
  return new TIMELOCALE{formats};
}

void close_time_locale(TIMELOCALE* locale) {
  freelocale(locale->formats);
  delete locale;
}

bool format_local_time(TIMELOCALE* locale, int64_t us, bool date, char* text, int32_t size) {
  if (size < 1) return false;
  // Whole seconds, rounded down also before 1970.
  int64_t seconds = us / 1000000;
  if (us % 1000000 < 0) seconds--;
  time_t unix_seconds = static_cast<time_t>(seconds - kUnixEpochIn1601);
  // Follow a TZ that changed since the last conversion.
  tzset();
  struct tm local;
  if (localtime_r(&unix_seconds, &local) == nullptr) return false;
  size_t length = strftime_l(text, static_cast<size_t>(size), date ? "%x" : "%X", &local, locale->formats);
  if (length == 0) {
    // Too small a buffer leaves its contents undefined.
    std::memset(text, 0, static_cast<size_t>(size));
    return false;
  }
  return true;
}
