// Waiting on the wall clock.
#pragma once

#include <cstdint>

// Sleeps `ms` milliseconds, on through any signal that interrupts the
// sleep. An open progress line was flushed as it was printed
// (print_progress), so it is seen while the command waits.
void sleep_ms(unsigned ms);

// The time a run waits in for its board: the machine's, or that of a
// simulated board which passes only while the run sleeps.
class WaitClock {
 public:
  virtual ~WaitClock() = default;
  virtual void sleep_ms(unsigned ms) = 0;
  // Milliseconds from an arbitrary start; never goes back.
  virtual uint64_t now_ms() = 0;
};

// The machine's: sleep_ms and the monotonic clock.
WaitClock& machine_clock();

// Milliseconds of the monotonic clock that machine_clock() reads.
uint64_t monotonic_ms();
