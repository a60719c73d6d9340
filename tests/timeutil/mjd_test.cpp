#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "timeutil/ustimer.h"

namespace {

struct DateCase {
  int32_t year, month, day;
  double mjd;
};

TEST(DateToMjd, KnownDates) {
  const DateCase cases[] = {
      {2011, 1, 15, 55576},
      {2011, 10, 3, 55837},
      {1858, 11, 17, 0},
      {1858, 11, 16, -1},
      {2000, 1, 1, 51544},
      {1970, 1, 1, 40587},
      {2024, 2, 29, 60369},
      {2024, 3, 1, 60370},
      // Century years that are no leap years: wrong if (month - 9) / 7
      // were a flooring division.
      {1900, 3, 1, 15079},
      {2100, 3, 1, 88128},
      {1900, 2, 28, 15078},
      {2000, 2, 29, 51603},
      {2000, 3, 1, 51604},
      // Out-of-range days run on into the neighbouring month.
      {2011, 2, 29, 55621},
      {2011, 3, 1, 55621},
      {2011, 3, 0, 55620},
      {1, 1, 1, -678575},
      {9999, 12, 31, 2973483},
  };
  for (const DateCase& c : cases) {
    EXPECT_EQ(USTIMER::date_to_mjd(c.year, c.month, c.day), c.mjd) << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST(DateToMjd, ConsecutiveDaysAcrossCenturyYears) {
  // Walk day by day through four centuries and check the day number grows
  // by one each day, month ends and leap rules included.
  static const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  double previous = USTIMER::date_to_mjd(1899, 12, 31);
  for (int32_t year = 1900; year < 2300; year++) {
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    for (int32_t month = 1; month <= 12; month++) {
      int last = month_days[month - 1] + (month == 2 && leap ? 1 : 0);
      for (int32_t day = 1; day <= last; day++) {
        double mjd = USTIMER::date_to_mjd(year, month, day);
        ASSERT_EQ(mjd, previous + 1) << year << "-" << month << "-" << day;
        previous = mjd;
      }
    }
  }
}

// A UTC clock that shows whatever the test sets.
class FixedUtc : public TIMESOURCES {
 public:
  SYSTEMTIME now{};
  int reads = 0;
  void utc_time(SYSTEMTIME* utc) override {
    reads++;
    *utc = now;
  }
};

SYSTEMTIME utc(uint16_t y, uint16_t mo, uint16_t dow, uint16_t d, uint16_t h, uint16_t mi, uint16_t s, uint16_t ms) {
  return SYSTEMTIME{y, mo, dow, d, h, mi, s, ms};
}

TEST(MjdNow, FractionOfTheUtcDay) {
  struct Case {
    SYSTEMTIME reading;
    double mjd;
  };
  const Case cases[] = {
      {utc(2011, 10, 1, 3, 0, 0, 0, 0), 55837.0},
      {utc(2011, 10, 1, 3, 6, 30, 15, 250), 55837.0 + 23415.25 / 86400.0},
      {utc(2011, 10, 1, 3, 12, 0, 0, 0), 55837.5},
      {utc(2011, 1, 6, 15, 18, 0, 0, 0), 55576.75},
      {utc(2011, 10, 1, 3, 23, 59, 59, 999), 55837.999999988424},
      {utc(1858, 11, 3, 17, 0, 0, 0, 0), 0.0},
      // A leap second reaches the next day number; it is not clamped.
      {utc(2016, 12, 6, 31, 23, 59, 60, 0), 57754.0},
  };
  FixedUtc clock;
  USTIMER timer(false, clock);
  for (const Case& c : cases) {
    clock.now = c.reading;
    double mjd = timer.mjd_now();
    EXPECT_DOUBLE_EQ(mjd, c.mjd) << c.reading.wYear << "-" << c.reading.wMonth << "-" << c.reading.wDay << " "
                                 << c.reading.wHour << ":" << c.reading.wMinute << ":" << c.reading.wSecond << "."
                                 << c.reading.wMilliseconds;
  }
  clock.now = utc(2011, 10, 1, 3, 6, 30, 15, 250);
  EXPECT_NEAR(timer.mjd_now(), 55837.27100983796, 1e-9);
  clock.now = utc(2011, 10, 1, 3, 23, 59, 59, 999);
  EXPECT_LT(timer.mjd_now(), 55838.0);
}

TEST(MjdNow, CopiesTheWholeReadingOnlyWhenAsked) {
  FixedUtc clock;
  clock.now = utc(2011, 10, 1, 3, 6, 30, 15, 250);
  USTIMER timer(false, clock);

  int reads_before = clock.reads;
  SYSTEMTIME copy;
  std::memset(&copy, 0xA5, sizeof copy);
  double mjd = timer.mjd_now(&copy);
  EXPECT_EQ(clock.reads, reads_before + 1);  // one reading serves both
  EXPECT_EQ(std::memcmp(&copy, &clock.now, sizeof copy), 0);
  EXPECT_DOUBLE_EQ(mjd, 55837.0 + 23415.25 / 86400.0);

  // A null record is fine and the result is the same.
  EXPECT_DOUBLE_EQ(timer.mjd_now(nullptr), mjd);
}

TEST(MjdNow, MachineClockGivesAConsistentReading) {
  USTIMER timer(false);
  SYSTEMTIME now;
  double mjd = timer.mjd_now(&now);
  EXPECT_GE(now.wYear, 2024);
  EXPECT_GE(now.wMonth, 1);
  EXPECT_LE(now.wMonth, 12);
  EXPECT_LE(now.wHour, 23);
  EXPECT_LE(now.wMilliseconds, 999);
  double day = USTIMER::date_to_mjd(now.wYear, now.wMonth, now.wDay);
  EXPECT_EQ(std::floor(mjd), day);
  // MJD 0 was a Wednesday.
  EXPECT_EQ(now.wDayOfWeek, ((int64_t)day + 3) % 7);
  double seconds = ((now.wHour * 60 + now.wMinute) * 60 + now.wSecond) + now.wMilliseconds / 1000.0;
  EXPECT_DOUBLE_EQ(mjd, day + seconds / 86400.0);
}

}  // namespace
