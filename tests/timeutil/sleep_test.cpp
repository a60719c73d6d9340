// sleep_ms asks the system for exactly its milliseconds, and sleeps on
// through signals. This program stands in for nanosleep, so it is a test
// program of its own.
#include <time.h>

#include <cerrno>
#include <vector>

#include <gtest/gtest.h>

#include "timeutil/sleep.h"

namespace {

std::vector<timespec> requests;
int interruptions = 0;  // how many of the next calls a signal cuts short

}  // namespace

extern "C" int nanosleep(const timespec* request, timespec* remaining) {
  requests.push_back(*request);
  if (interruptions > 0) {
    --interruptions;
    // Half the time is left when the signal comes.
    long long ns = (request->tv_sec * 1000000000LL + request->tv_nsec) / 2;
    if (remaining) *remaining = timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    errno = EINTR;
    return -1;
  }
  return 0;
}

namespace {

TEST(SleepMs, AsksForItsMilliseconds) {
  const struct {
    unsigned ms;
    time_t seconds;
    long nanoseconds;
  } cases[] = {{0, 0, 0}, {1, 0, 1000000}, {999, 0, 999000000}, {1000, 1, 0}, {3000, 3, 0}, {7001, 7, 1000000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    requests.clear();
    sleep_ms(c.ms);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].tv_sec, c.seconds);
    EXPECT_EQ(requests[0].tv_nsec, c.nanoseconds);
  }
}

TEST(SleepMs, SleepsOnWhatASignalLeft) {
  requests.clear();
  interruptions = 2;
  sleep_ms(3000);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].tv_sec, 1);
  EXPECT_EQ(requests[1].tv_nsec, 500000000);
  EXPECT_EQ(requests[2].tv_sec, 0);
  EXPECT_EQ(requests[2].tv_nsec, 750000000);
}

}  // namespace
