#include "timeutil/sleep.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

void sleep_ms(unsigned ms) {
  std::fflush(stdout);
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
