// Cost of one USTIMER::elapsed_us call beside the raw clock readings it is
// made of, measured in the same run. Each figure is the best of several
// rounds, in nanoseconds per call.
#include <time.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "timeutil/ustimer.h"

namespace {

int64_t now_ns() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_RAW, &now);
  return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

volatile int64_t sink;

// Best and median nanoseconds per call of body over rounds of calls each.
template <typename Body>
void measure(const char* name, int rounds, int calls, Body body) {
  std::vector<double> per_call;
  for (int r = 0; r < rounds; r++) {
    int64_t sum = 0;
    int64_t start = now_ns();
    for (int i = 0; i < calls; i++) sum += body();
    int64_t end = now_ns();
    sink = sum;
    per_call.push_back((double)(end - start) / calls);
  }
  std::sort(per_call.begin(), per_call.end());
  printf("%-40s %7.1f ns per call (best), %7.1f ns (median) of %d x %d calls\n", name, per_call.front(),
         per_call[per_call.size() / 2], rounds, calls);
}

int64_t raw_clock(clockid_t clock) {
  struct timespec now;
  clock_gettime(clock, &now);
  return now.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? atoi(argv[1]) : 2000000;
  int rounds = 7;
  if (calls < 1) calls = 1;
  USTIMER timer(false);
  measure("USTIMER::elapsed_us", rounds, calls, [&] { return timer.elapsed_us(); });
  measure("clock_gettime(CLOCK_MONOTONIC_RAW)", rounds, calls, [] { return raw_clock(CLOCK_MONOTONIC_RAW); });
  measure("clock_gettime(CLOCK_BOOTTIME)", rounds, calls, [] { return raw_clock(CLOCK_BOOTTIME); });
  measure("USTIMER::elapsed_us (again)", rounds, calls, [&] { return timer.elapsed_us(); });
  printf("clock checks during the run: %d disagreements, %d retrograde jumps\n", timer.disagreements,
         timer.retrograde_jumps);
  return 0;
}
