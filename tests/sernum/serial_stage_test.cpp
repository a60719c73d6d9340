#include "sernum/serial_stage.h"
#include "station_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/fixed_utc.h"
#include "tests/support/station_rows.h"
#include "tests/support/stdout_capture.h"
#include "timeutil/ustimer.h"

namespace {

std::string printed(const SERNUM& s) {
  StdoutCapture capture;
  s.print();
  return capture.text();
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// What a test may not change about the station file.
struct FileState {
  bool exists = false;
  bool directory = false;
  off_t size = 0;
  timespec mtime = {};
  std::string content;

  static FileState of(const std::string& path) {
    FileState s;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.directory = S_ISDIR(st.st_mode);
    s.size = st.st_size;
    s.mtime = st.st_mtim;
    if (S_ISREG(st.st_mode)) s.content = slurp(path);
    return s;
  }
  bool operator==(const FileState& o) const {
    return exists == o.exists && directory == o.directory && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && content == o.content;
  }
};

class SerialStage : public StationFolder {
 protected:
  // Runs the automatic stage at a fixed UTC time and answers what print shows.
  std::string automatic(const SYSTEMTIME& when, const char* option = "") {
    clock.now = when;
    USTIMER timer(0, clock);
    SERNUM serial = {};
    stage_serial_number(serial, {"", option}, timer, station.c_str());
    return printed(serial);
  }

  // Runs the stage in a child that must end with status 1 and answers its
  // standard output byte for byte. With as_user the child first becomes
  // that user (the parent being root).
  std::string exit_output(std::optional<uid_t> as_user = std::nullopt) {
    const std::string out = (folder / "stdout").string();
    std::filesystem::remove(out);  // no output of an earlier row can be read back
    clock.now = utc(2012, 2, 27, 12, 0, 0, 0);
    std::fflush(stdout);
    EXPECT_EXIT(
        {
          int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          dup2(fd, 1);
          if (as_user && (setgid(*as_user) != 0 || setuid(*as_user) != 0)) std::abort();
          USTIMER timer(0, clock);
          SERNUM serial = {};
          stage_serial_number(serial, {"", ""}, timer, station.c_str());
          std::printf("stage returned");
        },
        ::testing::ExitedWithCode(1), "");
    return slurp(out);
  }

  FixedUtc clock;
};

const char not_found[] = "Error: station.txt not found\n";
const char not_valid[] = "Error: couldn't read valid station ID from station.txt\n";

// The clock of a row, "YYYY-MM-DD hh:mm:ss".
SYSTEMTIME clock_of(const char* text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  EXPECT_EQ(std::sscanf(text, "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second), 6) << text;
  return utc(year, month, day, hour, minute, second, 0);
}

TEST_F(SerialStage, StationRowsEndToEnd) {
  for (const StationRow& row : station_rows) {
    write_station(row.station);
    EXPECT_EQ(automatic(clock_of(row.utc), row.option), std::string("[") + row.serial + "]")
        << "station.txt [" << row.station << "] at " << row.utc;
  }
}

TEST_F(SerialStage, SerialNumberGivenNeverTouchesTheStationFile) {
  // Missing station file: no message, no exit, the given number is used.
  {
    USTIMER timer(0, clock);
    SERNUM serial = {};
    StdoutCapture capture;
    stage_serial_number(serial, {"1234", "X"}, timer, station.c_str());
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(printed(serial), "[1234 X]");
  }

  // A FIFO with a line waiting in it: had the stage opened and read it, the
  // line would be gone. Holding it open read-write ourselves means an open
  // by the stage could not block either.
  ASSERT_EQ(mkfifo(station.c_str(), 0644), 0);
  int fifo = open(station.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fifo, 0);
  ASSERT_EQ(write(fifo, "9\n", 2), 2);
  {
    USTIMER timer(0, clock);
    SERNUM serial = {};
    stage_serial_number(serial, {"5", ""}, timer, station.c_str());
    EXPECT_EQ(printed(serial), "[5]");
  }
  char back[8] = {};
  EXPECT_EQ(read(fifo, back, sizeof back), 2);
  EXPECT_STREQ(back, "9\n");
  close(fifo);
}

TEST_F(SerialStage, NullSerialNumberReadsTheStationFile) {
  write_station("7\n");
  clock.now = utc(2012, 2, 27, 12, 0, 0, 0);
  USTIMER timer(0, clock);
  SERNUM serial = {};
  stage_serial_number(serial, {nullptr, nullptr}, timer, station.c_str());
  EXPECT_EQ(printed(serial), "[391891.500000]");
}

// Station files that must end in one of the two messages or in a serial
// number, never in a crash, and are never written.
struct BadStation {
  const char* name;
  std::string content;  // written as is unless kind says otherwise
  enum { FILE, MISSING, DIRECTORY } kind;
  const char* message;      // null: the stage runs to a serial number
  const char* number_text;  // for the rows that run
};

const BadStation bad_stations[] = {
    {"missing", "", BadStation::MISSING, not_found, nullptr},
    {"directory", "", BadStation::DIRECTORY, not_found, nullptr},
    {"empty", "", BadStation::FILE, not_valid, nullptr},
    {"empty first line", "\n7\n", BadStation::FILE, not_valid, nullptr},
    {"white space only", " \t\v\f\r\n", BadStation::FILE, not_valid, nullptr},
    {"two spaces then 7", "  7\n", BadStation::FILE, not_valid, nullptr},
    {"leading NUL",
     std::string("\0"
                 "7\n",
                 3),
     BadStation::FILE, not_valid, nullptr},
    {"7 then NUL and 0xFF", std::string("7\0\xFF\xFF\n", 5), BadStation::FILE, nullptr, "391891.500000"},
    {"0xFF bytes", "\xFF\xFE\xFF\n", BadStation::FILE, nullptr, "55984.500000"},
    {"byte-order mark then 7",
     "\xEF\xBB\xBF"
     "7\r\n",
     BadStation::FILE, nullptr, "391891.500000"},
    {"byte-order mark then two spaces and 7", "\xEF\xBB\xBF  7\n", BadStation::FILE, not_valid, nullptr},
    {"10 MB of sevens", std::string(10 << 20, '7'), BadStation::FILE, nullptr,
     // 30 sevens times 55984.5, cut to 31 characters
     "4354349999999999785814529802030"},
    {"10 MB of spaces", std::string(10 << 20, ' '), BadStation::FILE, not_valid, nullptr},
    // Products that are no number: a serial "inf" is no serial.
    {"1e308 times the date", "1e308\n", BadStation::FILE, not_valid, nullptr},
    {"-1e308 times the date", "-1e308\n", BadStation::FILE, not_valid, nullptr},
    {"1e400", "1e400\n", BadStation::FILE, not_valid, nullptr},
    // Products that print as zero whatever the time: one serial on every board.
    {"zero", "0\n", BadStation::FILE, not_valid, nullptr},
    {"minus zero", "-0\n", BadStation::FILE, not_valid, nullptr},
    {"0x10, read as 0", "0x10\n", BadStation::FILE, not_valid, nullptr},
    {"1e-12", "1e-12\n", BadStation::FILE, not_valid, nullptr},
    {"-1e-12", "-1e-12\n", BadStation::FILE, not_valid, nullptr},
    // Products that move on more slowly than once a second: runs a second
    // apart would share a serial.
    {"0.001", "0.001\n", BadStation::FILE, not_valid, nullptr},
    {"1e-6", "1e-6\n", BadStation::FILE, not_valid, nullptr},
    {"1e-10", "1e-10\n", BadStation::FILE, not_valid, nullptr},
    {"0.0864", "0.0864\n", BadStation::FILE, not_valid, nullptr},
    {"-0.0864", "-0.0864\n", BadStation::FILE, not_valid, nullptr},
};

TEST_F(SerialStage, BadStationFiles) {
  for (const BadStation& row : bad_stations) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(station);
    switch (row.kind) {
      case BadStation::FILE:
        write_station(row.content);
        break;
      case BadStation::MISSING:
        break;
      case BadStation::DIRECTORY:
        std::filesystem::create_directory(station);
        break;
    }
    const FileState before = FileState::of(station);
    if (row.message) {
      EXPECT_EQ(exit_output(), row.message);
    } else {
      EXPECT_EQ(automatic(utc(2012, 2, 27, 12, 0, 0, 0)), std::string("[") + row.number_text + "]");
    }
    EXPECT_TRUE(FileState::of(station) == before) << "station file changed";
  }
}

// Answers whether a child can give up root for user, so that mode bits bind it.
bool can_become(uid_t user) {
  pid_t child = fork();
  if (child == 0) _exit(setgid(user) == 0 && setuid(user) == 0 ? 0 : 1);
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(SerialStage, StationFileWithoutReadPermission) {
  write_station("7\n");
  ASSERT_EQ(chmod(station.c_str(), 0), 0);
  const FileState before = FileState::of(station);
  std::optional<uid_t> as_user;
  if (geteuid() == 0) {
    // Root reads through mode 000; the stage runs as nobody instead.
    const uid_t nobody = 65534;
    if (!can_become(nobody)) GTEST_SKIP() << "running as root and cannot switch to uid 65534";
    as_user = nobody;
  }
  EXPECT_EQ(exit_output(as_user), not_found);
  EXPECT_TRUE(FileState::of(station) == before) << "station file changed";
}

}  // namespace
