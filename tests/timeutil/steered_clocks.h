// Clocks a test moves by hand, for timers whose every reading is known.
#pragma once

#include <map>
#include <string>

#include "timeutil/ustimer.h"

class SteeredClocks : public TIMESOURCES {
 public:
  bool has_counter = true;
  int64_t frequency = 1000000;  // one count per microsecond
  int64_t counter = 0;
  uint32_t mm = 0;
  uint32_t tick = 0;
  int64_t utc = 0;  // 100 ns since 1601
  std::map<std::string, FILETIMES> files;

  // Moves the fine counter (and the millisecond fallback with it) by
  // fine_us and the tick count by tick_ms.
  void advance(int64_t fine_us, uint32_t tick_ms) {
    counter += fine_us * frequency / 1000000;
    mm += (uint32_t)(fine_us / 1000);
    tick += tick_ms;
  }

  bool perf_frequency(int64_t* counts_per_second) override {
    if (!has_counter) return false;
    *counts_per_second = frequency;
    return true;
  }
  int64_t perf_counter() override { return counter; }
  uint32_t mm_time() override { return mm; }
  uint32_t tick_count() override { return tick; }
  int64_t utc_file_time() override { return utc; }
  bool file_times(const char* path, FILETIMES* times) override {
    auto found = files.find(path);
    if (found == files.end()) return false;
    *times = found->second;
    return true;
  }
};
