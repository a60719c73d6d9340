/*
 * Checks the texts the timer writes: intervals, times and dates into a caller's buffer, and log
 * messages that are both returned and appended to a file. Tests that depend on the clock build the
 * timer on SteeredClocks, which the fixture sets to 2011-10-03 06:30:15 UTC, so the expected
 * strings can be literals. The fixture also fixes zone and locale in the environment before a test
 * builds its timer. The log tests run as sequences, since a message's stamp depends on whether the
 * one before it ended its line.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"
#include "tests/timeutil/steered_clocks.h"
#include "timeutil/ustimer.h"

namespace {

// 2011-10-03 06:30:15 UTC as microseconds since 1601.
constexpr int64_t kStampUs = 12962097015000000;

// Local time is UTC and the formats are those of the C locale, set before
// each timer is built (the timer takes its formats at construction).
class Text : public testing::Test {
 protected:
  SteeredClocks clocks;

  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    setenv("LC_ALL", "C", 1);
    // The clock counts units of 100 ns and the stamp microseconds, hence the factor of 10.
    clocks.utc = kStampUs * 10;
  }
};

// The magnitude is rounded half up and the sign put before it, so -1500000 gives "-2 s".
// Milliseconds appear only when asked for and when the value rounds to 0 s: 499999 gives "500 ms",
// 500000 gives "1 s". Rounding comes before the split into units, so 59500000 becomes 60 s and
// then "1m 0s". A year counts as 31556925 s, one second more than 365d 5h 48m 44s. INT64_MIN is a
// case of its own because its magnitude does not fit in int64_t.
TEST(IntervalText, Table) {
  struct Case {
    int64_t us;
    bool show_ms;
    int32_t size;
    const char* text;
  };
  const Case cases[] = {
      {0, false, 64, "0 s"},
      {0, true, 64, "0 ms"},
      {499, true, 64, "0 ms"},
      {500, true, 64, "1 ms"},
      {499999, true, 64, "500 ms"},
      {499999, false, 64, "0 s"},
      {500000, true, 64, "1 s"},
      {-1500000, false, 64, "-2 s"},
      {-300, true, 64, "-0 ms"},  // the sign comes before the rounding
      {59499999, false, 64, "59 s"},
      {59500000, false, 64, "1m 0s"},
      {3599500000, false, 64, "1h 0m 0s"},
      {86399500000, false, 64, "1d 0h 0m 0s"},
      {90061000000, false, 64, "1d 1h 1m 1s"},
      {90061000000, true, 64, "1d 1h 1m 1s"},
      {31536000000000, false, 64, "365d 0h 0m 0s"},  // 365 days are no year
      {31556924499999, false, 64, "365d 5h 48m 44s"},
      {31556925000000, false, 64, "1y 0d 0h 0m 0s"},
      {-31556925000000, false, 64, "-1y 0d 0h 0m 0s"},
      {INT64_MAX, false, 64, "292277y 100d 7h 57m 10s"},
      {INT64_MIN, false, 64, "-292277y 100d 7h 57m 10s"},
      // Cut texts keep their last character zero.
      {-1500000, false, 4, "-2 "},
      {1500000, false, 4, "2 s"},
      {90061000000, false, 5, "1d 1"},
      {-1, true, 2, "-"},
      {1, true, 1, ""},
  };
  USTIMER timer(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.us << (c.show_ms ? " ms" : " s") << " size " << c.size);
    // Larger than the greatest size in the table (64), so reading text[c.size] below stays inside
    // the array.
    char text[80];
    memset(text, 'x', sizeof text);
    EXPECT_EQ(timer.interval_text(c.us, text, c.size, c.show_ms), text);
    EXPECT_STREQ(text, c.text);
    // Everything up to size must be zero, not just one terminator.
    for (int32_t i = (int32_t)strlen(c.text); i < c.size; i++) ASSERT_EQ(text[i], 0) << i;
    EXPECT_EQ(text[c.size], 'x');  // nothing past the buffer
  }
}

// Sizes of 0 and below leave no place even for the terminator, so the buffer must stay untouched.
TEST(IntervalText, NoRoomWritesNothing) {
  USTIMER timer(false);
  char text[4] = {'x', 'x', 'x', 'x'};
  timer.interval_text(1000000, text, 0, false);
  timer.interval_text(1000000, text, -5, false);
  EXPECT_EQ(std::string(text, 4), "xxxx");
}

// time_text and date_text take 0 as a real stamp, the start of 1601, unlike date_time_text, where
// 0 asks for the current time.
TEST_F(Text, StampZeroIs1601ForTimeAndDate) {
  USTIMER timer(false, clocks);
  char text[64];
  EXPECT_STREQ(timer.time_text(0, text, sizeof text), "00:00:00");
  EXPECT_STREQ(timer.date_text(0, text, sizeof text), "01/01/01");
  EXPECT_STREQ(timer.time_text(kStampUs, text, sizeof text), "06:30:15");
  EXPECT_STREQ(timer.date_text(kStampUs, text, sizeof text), "10/03/11");
  // Half a second before the stamp is still the second before it.
  EXPECT_STREQ(timer.time_text(kStampUs - 500000, text, sizeof text), "06:30:14");
  // Stamps before 1601 round down as well: -1 us falls in the last second of the day before.
  EXPECT_STREQ(timer.time_text(-1, text, sizeof text), "23:59:59");
}

TEST_F(Text, DateTimeOfZeroIsNow) {
  USTIMER timer(false, clocks);
  char text[64];
  EXPECT_STREQ(timer.date_time_text(text, sizeof text, 0), "10/03/11 06:30:15");
  EXPECT_STREQ(timer.date_time_text(text, sizeof text, 1000000), "01/01/01 00:00:01");
  // Cut, last character zero.
  memset(text, 'x', sizeof text);
  // Size 12 holds 11 characters and the zero, which cuts the 17-character text after the hour.
  EXPECT_STREQ(timer.date_time_text(text, 12, 0), "10/03/11 06");
  EXPECT_EQ(text[12], 'x');
}

TEST_F(Text, FollowsTheTimeZone) {
  USTIMER timer(false, clocks);
  char text[64];
  // In POSIX zone strings a minus means ahead of UTC. The timer already exists here, so the new
  // zone has to take effect at the next call.
  setenv("TZ", "XYZ-2", 1);  // two hours east of UTC
  EXPECT_STREQ(timer.time_text(kStampUs, text, sizeof text), "08:30:15");
  setenv("TZ", "XYZ+7", 1);  // seven hours west: the day before
  EXPECT_STREQ(timer.date_time_text(text, sizeof text, kStampUs), "10/02/11 23:30:15");
}

// A time that does not fit is not cut as in date_time_text: the buffer is zeroed over its whole
// given size. The date's 8 characters and their zero just fit in 9.
TEST_F(Text, TooSmallABufferGivesAnEmptyText) {
  USTIMER timer(false, clocks);
  char text[16];
  memset(text, 'x', sizeof text);
  timer.time_text(kStampUs, text, 8);  // "06:30:15" needs 9
  EXPECT_EQ(std::string(text, 8), std::string(8, '\0'));
  EXPECT_EQ(text[8], 'x');
  timer.date_text(kStampUs, text, 9);
  EXPECT_STREQ(text, "10/03/11");
}

TEST_F(Text, UnknownLocaleFallsBackToC) {
  setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
  USTIMER timer(false, clocks);
  char text[64];
  EXPECT_STREQ(timer.date_time_text(text, sizeof text, kStampUs), "10/03/11 06:30:15");
}

// EXPECT_DEATH runs the call in a child process and matches the pattern against its error output,
// so the failed condition must be named there.
TEST(TextDeath, NullBufferIsCaught) {
  USTIMER timer(false);
  EXPECT_DEATH(timer.time_text(0, nullptr, 10), "text != nullptr");
  EXPECT_DEATH(timer.date_text(0, nullptr, 10), "text != nullptr");
  EXPECT_DEATH(timer.date_time_text(nullptr, 10, 0), "text != nullptr");
  EXPECT_DEATH(timer.interval_text(0, nullptr, 10, false), "text != nullptr");
}

// Binary mode keeps the bytes as written. A file that cannot be opened yields an empty string.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

class Log : public Text {
 protected:
  const std::string stamp = "[10/03/11 06:30:15] ";
  TempFolder folder{"ustimer-log"};
  // Members are built in declaration order, so folder must stay above path, which calls it.
  const std::string path = folder.file("messages.log");
};

// at_line_start carries the state from one message to the next: it is 1 after a text that ended in
// a newline and 0 after one that left its line open.
TEST_F(Log, StampsOnlyTheStartOfALine) {
  USTIMER timer(false, clocks);
  EXPECT_STREQ(timer.log("abc"), (stamp + "abc").c_str());
  EXPECT_EQ(timer.at_line_start, 0);
  EXPECT_STREQ(timer.log("def\n"), "def\n");
  EXPECT_EQ(timer.at_line_start, 1);
  EXPECT_STREQ(timer.log("n=%d, %s\n", 5, "five"), (stamp + "n=5, five\n").c_str());
  // A message that begins with a newline is not stamped, also at line start.
  EXPECT_STREQ(timer.log("\nheading"), "\nheading");
  EXPECT_EQ(timer.at_line_start, 0);
  EXPECT_STREQ(timer.log("\n"), "\n");
  EXPECT_STREQ(timer.log("\ntwo\n"), "\ntwo\n");
  EXPECT_EQ(timer.at_line_start, 1);
}

TEST_F(Log, EmptyAndMissingMessages) {
  USTIMER timer(false, clocks);
  // An empty message still gets its stamp and leaves the line open, which is why the replacement
  // text that follows comes without one.
  EXPECT_STREQ(timer.log("%s", ""), stamp.c_str());
  EXPECT_EQ(timer.at_line_start, 0);
  const char* missing = nullptr;
  // The missing format is the case under test; hardened builds (Debian's
  // -Werror=format-security) would refuse it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
  EXPECT_STREQ(timer.log(missing), "(String missing or too large)\n");  // continues the line
  EXPECT_EQ(timer.at_line_start, 1);
  EXPECT_STREQ(timer.log(missing), (stamp + "(String missing or too large)\n").c_str());
#pragma GCC diagnostic pop
}

TEST_F(Log, LongMessagesAreCutAt8191) {
  USTIMER timer(false, clocks);
  std::string long_line(10000, 'x');
  long_line += "\n";
  const char* text = timer.log("%s", long_line.c_str());
  EXPECT_EQ(strlen(text), 8191u);
  // The limit includes the 20-character stamp, which leaves 8171 for the message.
  EXPECT_EQ(std::string(text), stamp + std::string(8191 - stamp.size(), 'x'));
  // The newline was cut away, so the next message continues the line.
  EXPECT_EQ(timer.at_line_start, 0);
  text = timer.log("%s", long_line.c_str());
  EXPECT_EQ(std::string(text), std::string(8191, 'x'));
}

TEST_F(Log, AppendsToTheFile) {
  {
    // The inner scope closes the stream, so this line is in the file before the timer appends.
    std::ofstream earlier(path);
    earlier << "earlier\n";
  }
  USTIMER timer(false, clocks);
  timer.set_log_file(path.c_str());
  timer.log("one %s", "100%d");  // outside text goes through as text
  timer.log(" two\n");
  timer.log("\n");
  EXPECT_EQ(file_text(path), "earlier\n" + stamp + "one 100%d two\n\n");

  timer.set_log_file(nullptr);
  EXPECT_STREQ(timer.log("off\n"), (stamp + "off\n").c_str());
  timer.set_log_file("");
  timer.log("off\n");
  // Unchanged since the last look: neither "off" message reached the file, though the first was
  // still returned with its stamp.
  EXPECT_EQ(file_text(path), "earlier\n" + stamp + "one 100%d two\n\n");
}

TEST_F(Log, UnopenableFileIsSkipped) {
  USTIMER timer(false, clocks);
  std::string nowhere = folder.file("no/such/folder.log");
  timer.set_log_file(nowhere.c_str());
  EXPECT_STREQ(timer.log("still returned\n"), (stamp + "still returned\n").c_str());
  struct stat status;
  EXPECT_NE(stat(nowhere.c_str(), &status), 0);
}

TEST_F(Log, FileNameIsCutAt259) {
  USTIMER timer(false, clocks);
  std::string name = folder.file(std::string(300, 'n'));
  timer.set_log_file(name.c_str());
  EXPECT_EQ(std::string(timer.log_file_name), name.substr(0, 259));
  EXPECT_EQ(timer.log_file_name[259], 0);
  // The log then goes to the cut name.
  std::string cut = name.substr(0, 259);
  // The extra 1 skips the slash between folder and file name.
  std::string cut_leaf = cut.substr(folder.path().size() + 1);
  // Linux limits a single name to 255 bytes. Under a very short folder path the cut name could
  // exceed that and the log could not be opened, so the test stops here first.
  ASSERT_LT(cut_leaf.size(), 256u);
  timer.log("x\n");
  EXPECT_EQ(file_text(cut), stamp + "x\n");
  unlink(cut.c_str());
}

}  // namespace
