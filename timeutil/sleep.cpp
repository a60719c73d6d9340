#include "timeutil/sleep.h"

#include <cerrno>
#include <chrono>
#include <ctime>

void sleep_ms(unsigned ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

uint64_t monotonic_ms() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

namespace {

class MachineClock : public WaitClock {
 public:
  // Without the :: this call would find the member itself and recurse.
  void sleep_ms(unsigned ms) override { ::sleep_ms(ms); }
  uint64_t now_ms() override { return monotonic_ms(); }
};

}  // namespace

WaitClock& machine_clock() {
  static MachineClock clock;
  return clock;
}
