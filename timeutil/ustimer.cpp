/*
 * Measures elapsed microseconds from construction, and converts file times, system time and
 * calendar dates. Each elapsed_us call reads a main clock (the performance counter, or mm_time
 * where there is none) and the tick count, and compares how far both moved since the last call.
 * When they differ by more than 200 ms, the tick total becomes the new offset and calibrate
 * restarts the main clock from zero. The destructor reports such corrections.
 */
#include "timeutil/ustimer.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "timeutil/platform.h"

namespace {

// A 32-bit millisecond reading, widened with its sign as it is stored.
int64_t widen(uint32_t reading) { return static_cast<int64_t>(static_cast<int32_t>(reading)); }

// Milliseconds from one reading of a 32-bit counter to the next. Taken
// modulo 2^32, a counter passing 2^31 or wrapping at 2^32 is an ordinary step.
int64_t ms_step(int64_t now, int64_t last) {
  // The casts drop the sign that widen added: from -16 (0xFFFFFFF0) to 16 is a step of 32 ms.
  return static_cast<int64_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(last));
}

}  // namespace

USTIMER::USTIMER(int32_t pin_thread, TIMESOURCES& sources) : sources(sources) {
  old_affinity_mask = nullptr;
  if (pin_thread) old_affinity_mask = pin_to_first_processor();
  calibrate();
  tick_base = widen(sources.tick_count());
  tick_last = tick_base;
  tick_total_ms = 0;
  offset_us = 0;
  last_us = 0;
  std::memset(log_file_name, 0, sizeof log_file_name);
  std::memset(log_text, 0, sizeof log_text);
  at_line_start = 1;
  min_disagreement = 0;
  max_disagreement = 0;
  disagreements = 0;
  largest_retrograde = 0;
  retrograde_jumps = 0;
  time_locale = nullptr;
}

USTIMER::~USTIMER() {
  if (old_affinity_mask != nullptr) restore_thread_mask(old_affinity_mask);
  if (time_locale != nullptr) close_time_locale(time_locale);
  if (disagreements > 0 || retrograde_jumps > 0) {
    std::printf("TIMEUTIL: %d disagreements (%" PRId64 " to %" PRId64 "), %d retrograde jumps, largest=%" PRId64 "\n",
                disagreements, min_disagreement, max_disagreement, retrograde_jumps, largest_retrograde);
  }
}

// elapsed_us calls this with lock held, so it must not take lock itself.
void USTIMER::calibrate() {
  perf_counter_present = 0;
  us_per_count = 0.0;
  count_base = 0;
  mm_base = widen(sources.mm_time());
  mm_total_ms = 0;
  int64_t frequency = 0;
  if (sources.perf_frequency(&frequency) && frequency > 0) {
    perf_counter_present = 1;
    us_per_count = 1000000.0 / static_cast<double>(frequency);
    count_base = sources.perf_counter();
  }
  count_last = count_base;
  mm_last = mm_base;
}

int64_t USTIMER::elapsed_us() {
  std::lock_guard<std::mutex> held(lock);

  int64_t hr_total, hr_step;
  if (perf_counter_present) {
    int64_t now = sources.perf_counter();
    // Taken from count_base in one go, so the rounding of separate steps does not add up.
    hr_total = static_cast<int64_t>(static_cast<double>(now - count_base) * us_per_count);
    hr_step = static_cast<int64_t>(static_cast<double>(now - count_last) * us_per_count);
    count_last = now;
  } else {
    int64_t now = widen(sources.mm_time());
    int64_t step_ms = ms_step(now, mm_last);
    // Summed step by step, because a single 32-bit difference from mm_base would lose full wraps.
    mm_total_ms += step_ms;
    hr_total = mm_total_ms * 1000;
    hr_step = step_ms * 1000;
    mm_last = now;
  }

  int64_t tick = widen(sources.tick_count());
  int64_t tick_step_ms = ms_step(tick, tick_last);
  tick_total_ms += tick_step_ms;
  int64_t tick_total = tick_total_ms * 1000;
  int64_t tick_step = tick_step_ms * 1000;
  tick_last = tick;

  int64_t disagreement = tick_step - hr_step;
  if (disagreement < -200000 || disagreement > 200000) {
    if (disagreement < min_disagreement) min_disagreement = disagreement;
    if (disagreement > max_disagreement) max_disagreement = disagreement;
    disagreements++;
    // A tick step of 1050000 us against a main step of 50000 us differs by 1000000, so the tick
    // total since construction takes over.
    offset_us = tick_total;
    hr_total = 0;
    calibrate();
  }

  int64_t result = hr_total + offset_us;
  if (result < last_us) {
    int64_t back = result - last_us;
    if (back < largest_retrograde) largest_retrograde = back;
    retrograde_jumps++;
    // The earlier result is repeated until the clocks catch up, so callers never see time go back.
    result = last_us;
  } else {
    last_us = result;
  }
  return result;
}

int64_t USTIMER::elapsed_ms() { return elapsed_us() / 1000; }

int64_t USTIMER::file_times_us(const char* path, int64_t* created_us) {
  FILETIMES times;
  if (!sources.file_times(path, &times)) return -1;
  // The write time stands in for an unknown creation time; dividing by 10 turns 100 ns units into
  // microseconds.
  if (created_us != nullptr) *created_us = (times.created_known ? times.created : times.written) / 10;
  return times.written / 10;
}

int64_t USTIMER::system_time_us() { return sources.utc_file_time() / 10; }

double USTIMER::date_to_mjd(int32_t year, int32_t month, int32_t day) {
  // C++ division truncates toward zero, which the January/February
  // correction c relies on. Wider intermediates keep absurd years from
  // overflowing; for real dates the result is the same.
  int64_t y = year, m = month;
  int64_t a = (m + 9) / 12;
  int64_t b = 7 * (y + a) / 4;
  // -1 for January and February, 0 from March on; rounding down would give -1 up to August.
  int64_t c = (m - 9) / 7;
  int64_t d = (y + c) / 100;
  int64_t e = 3 * (d + 1) / 4;
  int64_t f = 275 * m / 9;
  // 2000-01-01 gives 734000 - 3500 - 15 + 30 + 1 - 678972 = 51544.
  return static_cast<double>(367 * y - b - e + f + day - 678972);
}

double USTIMER::mjd_now(SYSTEMTIME* utc) {
  SYSTEMTIME now;
  sources.utc_time(&now);
  if (utc != nullptr) *utc = now;
  int32_t seconds_of_day = (now.wHour * 60 + now.wMinute) * 60 + now.wSecond;
  double day_seconds = static_cast<double>(seconds_of_day) + now.wMilliseconds / 1000.0;
  // The time of day is added as a fraction: 06:00 is 21600 s, or 0.25.
  return date_to_mjd(now.wYear, now.wMonth, now.wDay) + day_seconds / 86400.0;
}
