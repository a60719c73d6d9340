// Automatic serials of one station made one run at a time: under a lock on
// station.txt, held until the product's text has moved on.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "sernum/serial_stage.h"
#include "station_folder.h"
#include "tests/support/fixed_utc.h"
#include "tests/support/stdout_capture.h"
#include "timeutil/ustimer.h"

namespace {

// Moves the fixed clock on by whole milliseconds, within one hour.
void advance(SYSTEMTIME& t, unsigned ms) {
  unsigned total = ((t.wMinute * 60u + t.wSecond) * 1000u + t.wMilliseconds) + ms;
  t.wMilliseconds = static_cast<uint16_t>(total % 1000);
  t.wSecond = static_cast<uint16_t>(total / 1000 % 60);
  t.wMinute = static_cast<uint16_t>(total / 60000);
  ASSERT_LT(t.wMinute, 60);
}

class SerialLock : public StationFolder {
 protected:
  // Runs the stage at `when`; the clock moves only by the stage's pauses.
  std::string automatic(const SYSTEMTIME& when, const char* given = "") {
    clock.now = when;
    waited = 0;
    USTIMER timer(0, clock);
    SERNUM serial = {};
    StdoutCapture capture;
    stage_serial_number(serial, {given, ""}, timer, station.c_str(), [this](unsigned ms) {
      waited += ms;
      advance(clock.now, ms);
      EXPECT_FALSE(another_run_gets_the_lock());
    });
    EXPECT_EQ(capture.text(), "");
    std::string text;
    for (int i = 0; i < (serial.bLength - 2) / 2; ++i) text += static_cast<char>(serial.bString[i]);
    return text;
  }

  bool another_run_gets_the_lock() const {
    int fd = open(station.c_str(), O_RDONLY);
    const bool got = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) close(fd);
    return got;
  }

  FixedUtc clock;
  unsigned waited = 0;
};

struct WaitRow {
  const char* first_line;
  SYSTEMTIME when;
  const char* serial;
  unsigned waited_ms;  // until a run made now would get another text
};

// 12:00 is a round product; the text moves when the product passes the
// next half of its last decimal: after 43.2 ms at station 1, 6.2 ms at 7.
const WaitRow wait_rows[] = {
    {"1", utc(2012, 2, 27, 12, 0, 0, 0), "55984.500000", 44},
    {"abc", utc(2012, 2, 27, 12, 0, 0, 0), "55984.500000", 44},
    {"7", utc(2012, 2, 27, 12, 0, 0, 0), "391891.500000", 7},
    {"-7", utc(2012, 2, 27, 12, 0, 0, 0), "-391891.500000", 7},
    {"0.5", utc(2012, 2, 27, 12, 0, 0, 0), "27992.250000", 87},
    {"1000", utc(2012, 2, 27, 12, 0, 0, 0), "55984500.000000", 1},
    // inf is no number: the serial is the date itself, as for abc.
    {"inf", utc(2012, 2, 27, 12, 0, 0, 0), "55984.500000", 44},
    // The smallest station number: the text moves within the one second.
    {"0.0865", utc(2012, 2, 27, 12, 0, 0, 0), "4842.659250", 500},
};

TEST_F(SerialLock, HeldUntilTheTextHasMovedOn) {
  for (const WaitRow& row : wait_rows) {
    SCOPED_TRACE(row.first_line);
    write_station(row.first_line);
    EXPECT_EQ(automatic(row.when), row.serial);
    EXPECT_EQ(waited, row.waited_ms);
    EXPECT_TRUE(another_run_gets_the_lock());
    // The next run, as soon as it is let in, gets another text where the
    // text moves at all.
    const bool moves = row.waited_ms > 0 && row.waited_ms < 1000;
    const SYSTEMTIME next = clock.now;
    EXPECT_EQ(automatic(next) != row.serial, moves);
  }
}

TEST_F(SerialLock, WaitBoundFollowsTheStationNumber) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double station;
    unsigned bound_ms;
  } rows[] = {{1, 88},        {-1, 88}, {7, 14},   {86.4, 2}, {1e12, 2}, {0.1, 865}, {0.01, 1000},
              {1e-300, 1000}, {0, 0},   {-0.0, 0}, {inf, 0},  {-inf, 0}, {nan, 0}};
  for (const auto& row : rows) EXPECT_EQ(automatic_serial_wait_ms(row.station), row.bound_ms) << row.station;
  // A station number is taken only where the bound is not reached.
  for (double station : {0.0865, -0.0865, 1.0, 1e12}) EXPECT_TRUE(serial_moves_within_the_wait(station)) << station;
  for (double station : {0.0864, -0.0864, 0.001, 1e-300, 0.0, inf, nan})
    EXPECT_FALSE(serial_moves_within_the_wait(station)) << station;
}

TEST_F(SerialLock, OnlyTheAutomaticSerialTakesTheLock) {
  write_station("7\n");
  int held = open(station.c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const SYSTEMTIME noon = utc(2012, 2, 27, 12, 0, 0, 0);
  // While another run holds the lock: a given serial is made at once, an
  // automatic one waits (the alarm ends it).
  EXPECT_EXIT(
      {
        alarm(5);
        std::_Exit(automatic(noon, "1234") == "1234" && waited == 0 ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        alarm(1);
        automatic(noon);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGALRM), "");
  close(held);
  // Let go, the same stage runs through.
  EXPECT_EQ(automatic(noon), "391891.500000");
}

}  // namespace
