#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fifo_guard.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/temp_folder.h"
#include "tests/timeutil/steered_clocks.h"
#include "timeutil/ustimer.h"

namespace {

// Destroys the timer and returns what its destructor printed.
std::string report_of(std::unique_ptr<USTIMER>& timer) {
  capture_stdout();
  timer.reset();
  return captured_stdout();
}

class Clock : public testing::Test {
 protected:
  SteeredClocks clocks;
  std::unique_ptr<USTIMER> timer;

  void SetUp() override {
    clocks.counter = 5000000;  // the counter does not start at zero
    clocks.tick = 123456;
  }
  void start() { timer = std::make_unique<USTIMER>(false, clocks); }
  int64_t step(int64_t fine_us, uint32_t tick_ms) {
    clocks.advance(fine_us, tick_ms);
    return timer->elapsed_us();
  }
};

TEST_F(Clock, FollowsTheFineCounterFromConstruction) {
  start();
  EXPECT_EQ(timer->elapsed_us(), 0);
  EXPECT_EQ(step(1999, 2), 1999);
  clocks.advance(0, 0);
  EXPECT_EQ(timer->elapsed_ms(), 1);  // 1999 us
  EXPECT_EQ(step(123, 0), 2122);
  EXPECT_EQ(step(1000000, 1000), 1002122);
  EXPECT_EQ(timer->disagreements, 0);
  EXPECT_EQ(report_of(timer), "");
}

TEST_F(Clock, NanosecondCounterGivesWholeMicroseconds) {
  clocks.frequency = 1000000000;
  start();
  clocks.counter += 1999999;  // 1999.999 us
  EXPECT_EQ(timer->elapsed_us(), 1999);
  EXPECT_EQ(timer->us_per_count, 0.001);
}

TEST_F(Clock, DisagreementBoundIsExclusive) {
  struct Case {
    int64_t fine_us;
    uint32_t tick_ms;
    bool disagrees;
  };
  const Case cases[] = {
      {1000000, 1200, false},  // +200000 exactly
      {999999, 1200, true},    // +200001
      {1200000, 1000, false},  // -200000 exactly
      {1200001, 1000, true},   // -200001
      {0, 200, false},        {0, 201, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fine_us << " us against " << c.tick_ms << " ms");
    start();
    int64_t result = step(c.fine_us, c.tick_ms);
    int64_t disagreement = (int64_t)c.tick_ms * 1000 - c.fine_us;
    if (c.disagrees) {
      EXPECT_EQ(timer->disagreements, 1);
      EXPECT_EQ(result, (int64_t)c.tick_ms * 1000);  // re-based on the tick count
      EXPECT_EQ(timer->min_disagreement, disagreement < 0 ? disagreement : 0);
      EXPECT_EQ(timer->max_disagreement, disagreement > 0 ? disagreement : 0);
    } else {
      EXPECT_EQ(timer->disagreements, 0);
      EXPECT_EQ(result, c.fine_us);
      EXPECT_EQ(timer->min_disagreement, 0);
      EXPECT_EQ(timer->max_disagreement, 0);
    }
    report_of(timer);
  }
}

TEST_F(Clock, ReportOfOnePositiveDisagreement) {
  start();
  EXPECT_EQ(step(1000000, 1250), 1250000);
  // The fine counter counts again from the re-base.
  EXPECT_EQ(step(500000, 500), 1750000);
  EXPECT_EQ(report_of(timer), "TIMEUTIL: 1 disagreements (0 to 250000), 0 retrograde jumps, largest=0\n");
}

TEST_F(Clock, ReportOfNegativeDisagreementsOnly) {
  start();
  EXPECT_EQ(step(1300000, 1000), 1000000);
  EXPECT_EQ(step(2000000, 1500), 1500000 + 1000000);
  EXPECT_EQ(report_of(timer), "TIMEUTIL: 2 disagreements (-500000 to 0), 0 retrograde jumps, largest=0\n");
}

TEST_F(Clock, ReBaseBelowTheLastResultHoldsTheClock) {
  start();
  // The fine counter runs ahead of the tick count by less than the bound
  // each time, until it is 570 ms ahead.
  EXPECT_EQ(step(1190000, 1000), 1190000);
  EXPECT_EQ(step(1190000, 1000), 2380000);
  EXPECT_EQ(step(1190000, 1000), 3570000);
  // Now it disagrees: the clock re-bases on the tick total of 3 s, below
  // what it has already shown, and holds at 3.57 s.
  EXPECT_EQ(step(500000, 0), 3570000);
  EXPECT_EQ(timer->disagreements, 1);
  EXPECT_EQ(timer->retrograde_jumps, 1);
  EXPECT_EQ(timer->largest_retrograde, -570000);
  // Still below: held again, the largest step back stays.
  EXPECT_EQ(step(200000, 200), 3570000);
  EXPECT_EQ(timer->retrograde_jumps, 2);
  EXPECT_EQ(timer->largest_retrograde, -570000);
  // Past it, the clock moves on from the new base.
  EXPECT_EQ(step(500000, 500), 3700000);
  EXPECT_EQ(timer->retrograde_jumps, 2);
  EXPECT_EQ(report_of(timer), "TIMEUTIL: 1 disagreements (-500000 to 0), 2 retrograde jumps, largest=-570000\n");
}

TEST_F(Clock, BackwardFineCounterIsHeld) {
  start();
  EXPECT_EQ(step(100000, 100), 100000);
  clocks.counter -= 50000;  // within the bound against a still tick count
  EXPECT_EQ(timer->elapsed_us(), 100000);
  EXPECT_EQ(timer->retrograde_jumps, 1);
  EXPECT_EQ(timer->largest_retrograde, -50000);
  EXPECT_EQ(timer->disagreements, 0);
  EXPECT_EQ(report_of(timer), "TIMEUTIL: 0 disagreements (0 to 0), 1 retrograde jumps, largest=-50000\n");
}

TEST_F(Clock, NeverReadPrintsNothing) {
  start();
  clocks.advance(10000000, 0);  // would disagree, had it been read
  EXPECT_EQ(report_of(timer), "");
}

TEST_F(Clock, WithoutFineCounterMovesInWholeMilliseconds) {
  clocks.has_counter = false;
  start();
  EXPECT_EQ(timer->perf_counter_present, 0);
  EXPECT_EQ(timer->us_per_count, 0.0);
  EXPECT_EQ(step(1234567, 1234), 1234000);
  EXPECT_EQ(step(1000, 1), 1235000);
  EXPECT_EQ(step(999, 0), 1235000);  // under a millisecond does not show
  EXPECT_EQ(timer->disagreements, 0);
}

// Millisecond counters pass 2^31 after 24.9 days and wrap at 2^32 after
// 49.7 days; both must be ordinary steps.
TEST_F(Clock, TickCountPassingHalfRangeAndWrapping) {
  for (uint32_t start_tick : {0x7FFFFE0Cu, 0xFFFFFE0Cu}) {
    SCOPED_TRACE(start_tick);
    clocks.tick = start_tick;  // 500 ms before the crossing
    start();
    EXPECT_EQ(step(1000000, 1000), 1000000);
    EXPECT_EQ(step(1000000, 1000), 2000000);
    // A disagreement right after the crossing re-bases on a sound total.
    EXPECT_EQ(step(700000, 1000), 3000000);
    EXPECT_EQ(timer->disagreements, 1);
    EXPECT_EQ(timer->max_disagreement, 300000);
    EXPECT_EQ(report_of(timer), "TIMEUTIL: 1 disagreements (0 to 300000), 0 retrograde jumps, largest=0\n");
  }
}

TEST_F(Clock, MillisecondFallbackPassingHalfRangeAndWrapping) {
  clocks.has_counter = false;
  for (uint32_t start_ms : {0x7FFFFFFFu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(start_ms);
    clocks.mm = start_ms - 499;
    clocks.tick = start_ms - 499;
    start();
    EXPECT_EQ(step(1000000, 1000), 1000000);
    EXPECT_EQ(step(1000000, 1000), 2000000);
    EXPECT_EQ(timer->disagreements, 0);
    EXPECT_EQ(timer->retrograde_jumps, 0);
    timer.reset();
  }
}

TEST_F(Clock, TickTotalOutlivesTheWrap) {
  // Three readings 2^31 ms apart: the tick count has wrapped by the last,
  // and a disagreement then still re-bases on the full time since start.
  start();
  const int64_t half_range_us = (int64_t)0x80000000 * 1000;
  EXPECT_EQ(step(half_range_us, 0x80000000u), half_range_us);
  EXPECT_EQ(step(half_range_us, 0x80000000u), 2 * half_range_us);
  EXPECT_EQ(step(half_range_us - 300000, 0x80000000u), 3 * half_range_us);
  EXPECT_EQ(report_of(timer), "TIMEUTIL: 1 disagreements (0 to 300000), 0 retrograde jumps, largest=0\n");
}

TEST(ClockThreads, NoThreadSeesTheClockGoBack) {
  USTIMER timer(false);
  std::atomic<int64_t> highest{0};
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; i++) {
        int64_t seen = highest.load();
        int64_t now = timer.elapsed_us();
        if (now < seen || now < 0) faults++;
        int64_t expected = highest.load();
        while (now > expected && !highest.compare_exchange_weak(expected, now)) {
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_GE(highest.load(), 0);
  EXPECT_GE(timer.elapsed_us(), highest.load());
}

// A clock that moves one microsecond per reading, from any thread, and lets
// other threads run in the middle of a reading: without the timer's lock,
// a thread holding an older reading would finish after one holding a newer.
class InterleavedClocks : public TIMESOURCES {
 public:
  bool perf_frequency(int64_t* counts_per_second) override {
    *counts_per_second = 1000000;
    return true;
  }
  int64_t perf_counter() override {
    int64_t now = ++counter;
    std::this_thread::yield();
    return now;
  }
  uint32_t tick_count() override {
    std::this_thread::yield();
    return static_cast<uint32_t>(counter.load() / 1000);
  }
  uint32_t mm_time() override { return static_cast<uint32_t>(counter.load() / 1000); }

 private:
  std::atomic<int64_t> counter{0};
};

TEST(ClockThreads, ReadingsAreTakenOneAtATime) {
  InterleavedClocks clocks;
  USTIMER timer(false, clocks);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&] {
      // Enough readings for a missing lock to show many times over; each
      // yield hands the processor to any other process, so more would make
      // the test as slow as the machine is busy.
      for (int i = 0; i < 1000; i++) timer.elapsed_us();
    });
  for (std::thread& thread : threads) thread.join();
  // The source never goes back; only readings finished out of turn could.
  EXPECT_EQ(timer.retrograde_jumps, 0);
  EXPECT_EQ(timer.disagreements, 0);
  EXPECT_EQ(timer.elapsed_us(), 4001);
}

bool same_cpus(const cpu_set_t& a, const cpu_set_t& b) { return CPU_EQUAL(&a, &b); }

TEST(ClockPinning, PinsToTheFirstProcessorAndRestores) {
  // In a thread of its own, so the test runner's mask is never touched.
  std::thread([] {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    {
      USTIMER unpinned(false);
      EXPECT_EQ(unpinned.old_affinity_mask, nullptr);
    }
    {
      USTIMER pinned(true);
      cpu_set_t during;
      ASSERT_EQ(sched_getaffinity(0, sizeof during, &during), 0);
      if (pinned.old_affinity_mask != nullptr) {
        EXPECT_EQ(CPU_COUNT(&during), 1);
        EXPECT_TRUE(CPU_ISSET(0, &during));
      } else {
        // Refused (no first processor for us): nothing changed.
        EXPECT_TRUE(same_cpus(during, before));
      }
    }
    cpu_set_t after;
    ASSERT_EQ(sched_getaffinity(0, sizeof after, &after), 0);
    EXPECT_TRUE(same_cpus(after, before));
  }).join();
}

TEST_F(Clock, FileTimesFromTheSources) {
  clocks.files["both"] = FILETIMES{1230000000, 4560000000, 1};
  clocks.files["no-birth"] = FILETIMES{0, 7890000000, 0};
  start();

  int64_t created = 42;
  EXPECT_EQ(timer->file_times_us("missing", &created), -1);
  EXPECT_EQ(created, 42);
  EXPECT_EQ(timer->file_times_us("missing", nullptr), -1);

  EXPECT_EQ(timer->file_times_us("both", &created), 456000000);
  EXPECT_EQ(created, 123000000);
  EXPECT_EQ(timer->file_times_us("both", nullptr), 456000000);

  // Without a birth time the file is taken as created when last written.
  EXPECT_EQ(timer->file_times_us("no-birth", &created), 789000000);
  EXPECT_EQ(created, 789000000);
}

int64_t us_1601(const struct statx_timestamp& t) { return (t.tv_sec + 11644473600) * 1000000 + t.tv_nsec / 1000; }

TEST(FileTimes, RealFile) {
  USTIMER timer(false);
  TempFolder folder("ustimer-file");
  const std::string name = folder.file("file");
  const char* path = name.c_str();
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "x", 1), 1);
  close(fd);
  // A known last-write time well apart from the birth time.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, path, times, 0), 0);

  struct statx status;
  ASSERT_EQ(statx(AT_FDCWD, path, 0, STATX_MTIME | STATX_BTIME, &status), 0);
  int64_t created = -7;
  int64_t written = timer.file_times_us(path, &created);
  // 2001-09-09 01:46:40.123456 UTC
  EXPECT_EQ(written, (1000000000 + 11644473600) * 1000000 + 123456);
  if (status.stx_mask & STATX_BTIME)
    EXPECT_EQ(created, us_1601(status.stx_btime));
  else
    EXPECT_EQ(created, written);
  EXPECT_EQ(timer.file_times_us(path, nullptr), written);

  unlink(path);
  created = -7;
  EXPECT_EQ(timer.file_times_us(path, &created), -1);
  EXPECT_EQ(created, -7);
  EXPECT_EQ(timer.file_times_us(nullptr, &created), -1);
  EXPECT_EQ(created, -7);
}

// Times come only from a file that opens for reading: not from a folder, a
// FIFO (which must not block either) or a file the user may not read.
TEST(FileTimes, OnlyFilesThatOpenForReading) {
  TempFolder folder("ustimer-files");
  ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);  // nobody may look into it
  const std::string base = folder.path();
  const std::string secret = base + "/secret";
  {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(secret.c_str(), "w"), std::fclose);
    ASSERT_NE(file, nullptr);
  }
  ASSERT_EQ(chmod(secret.c_str(), 0), 0);
  {
    FifoGuard fifo(base + "/fifo");
    USTIMER timer(false);
    for (const std::string& path : {base, base + "/fifo"}) {
      int64_t created = -7;
      EXPECT_EQ(timer.file_times_us(path.c_str(), &created), -1) << path;
      EXPECT_EQ(created, -7) << path;
    }
  }
  // Root reads through mode 000; the look is taken as nobody instead.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    USTIMER timer(false);
    _exit(timer.file_times_us(secret.c_str(), nullptr) == -1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 2) << "could not become nobody";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "times of a file the user may not read";
}

TEST(SystemTime, MachineClockOnThe1601Scale) {
  USTIMER timer(false);
  struct timespec before, after;
  clock_gettime(CLOCK_REALTIME, &before);
  int64_t now = timer.system_time_us();
  clock_gettime(CLOCK_REALTIME, &after);
  int64_t low = (before.tv_sec + 11644473600) * 1000000 + before.tv_nsec / 1000;
  int64_t high = (after.tv_sec + 11644473600) * 1000000 + after.tv_nsec / 1000;
  EXPECT_GE(now, low);
  EXPECT_LE(now, high);
}

TEST_F(Clock, SystemTimeIsTheFileTimeInMicroseconds) {
  clocks.utc = 129621010159876543;
  start();
  EXPECT_EQ(timer->system_time_us(), 12962101015987654);
}

}  // namespace
