// The time stage 5 waits in, for tests: no sleep takes any time. Each
// sleep is noted; the time is the simulated board's when one is given, so
// that the board comes back on the test's time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "timeutil/sleep.h"

class NotingClock : public WaitClock {
 public:
  explicit NotingClock(WaitClock* board_time = nullptr) : board_time_(board_time) {}

  void sleep_ms(unsigned ms) override {
    slept.push_back(ms);
    if (on_sleep) on_sleep(ms);
    if (board_time_)
      board_time_->sleep_ms(ms);
    else
      now_ += ms;
  }
  uint64_t now_ms() override { return board_time_ ? board_time_->now_ms() : now_; }

  std::vector<unsigned> slept;
  std::function<void(unsigned ms)> on_sleep;  // told as each sleep begins

 private:
  WaitClock* board_time_;
  uint64_t now_ = 0;
};
