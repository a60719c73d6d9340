// A production station: runs pinned to one port, automatic serials of
// parallel runs, and the record line each run appends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "fx2image/image_file.h"
#include "portlocks/port_lock.h"
#include "record/run_record.h"
#include "tests/support/console.h"
#include "tests/support/port_holder.h"
#include "tests/support/remaster_fixture.h"
#include "version.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The field numbers of a record line, as the manual page gives them.
enum Field {
  TIME,
  PORT,
  FIRST_SERIAL,
  SERIAL,
  RAM_STAMP,
  EEPROM_STAMP,
  RAM_NAME,
  RAM_SIZE,
  RAM_SHA256,
  EEPROM_NAME,
  EEPROM_SIZE,
  EEPROM_SHA256,
  OUTCOME,
  STATUS,
  BOARD,
  BACKUP,
  STAGE,
  STATION,
  OPERATION,
  VERSION,
  FIELDS
};

class Station : public Remaster {
 protected:
  // The one record line a run appended to record.tsv, in fields.
  std::vector<std::string> record() const {
    std::vector<std::string> lines = lines_of(folder.text("record.tsv"));
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? std::vector<std::string>{} : fields_of(lines.back());
  }
  const std::string record_setting = "VELLAMOR_RECORD=record.tsv";
};

TEST_F(Station, PinnedRunRemastersTheBoardAtItsPortOnly) {
  CommandRun alone = run({"a.bix", "b.iic", "/ser=1234"});
  const std::vector<std::string> alone_trace = trace();
  ASSERT_EQ(alone.status, 0);

  // Board 1 of three: the run reads as with one board, and the trace holds
  // one board's requests; board 0, the one eeprom.bin shows, is untouched.
  std::filesystem::remove_all(folder.file("sim"));
  CommandRun pinned = run({"a.bix", "b.iic", "/ser=1234"}, "wait=0,boards=3", {"VELLAMOR_PORT=1-2"});
  EXPECT_EQ(pinned.out, alone.out);
  EXPECT_EQ(pinned.err, no_firmware_line());
  EXPECT_EQ(pinned.status, 0);
  EXPECT_EQ(trace(), alone_trace);
  EXPECT_EQ(sim_file("eeprom.bin"), new_board_eeprom());

  std::filesystem::remove_all(folder.file("sim"));
  pinned = run({"a.bix", "b.iic", "/ser=1234"}, "wait=0,boards=3", {"VELLAMOR_PORT=1-1"});
  EXPECT_EQ(pinned.status, 0);
  EXPECT_EQ(sim_file("eeprom.bin"), eeprom_holding("1234"));
}

TEST_F(Station, PortWithoutABoardIsNotFound) {
  CommandRun r = run({"a.bix", "b.iic", "/ser=1"}, "wait=0,boards=3", {"VELLAMOR_PORT=1-4"});
  EXPECT_EQ(r.out, banner() + no_board_found());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(trace().empty());
}

TEST_F(Station, BadPortStopsBeforeAnything) {
  for (const char* port : {"1", "1-0", "01-1", "1-1.", "x", "1-1:1.0", "/dev/bus/usb/001/002"}) {
    SCOPED_TRACE(port);
    CommandRun r = run({"a.bix", "b.iic", "/ser=5"}, "wait=0", {std::string("VELLAMOR_PORT=") + port, record_setting});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("vellamor: VELLAMOR_PORT: \"") + port + "\" is no USB port name such as 1-4.2\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(std::filesystem::exists(folder.file("sim")));
    EXPECT_FALSE(std::filesystem::exists(folder.file("record.tsv")));
  }
}

// The lock file of a port of the simulated board is in its state folder.
TEST_F(Station, PortHeldByAnotherRunStopsBeforeAnything) {
  std::filesystem::create_directory(folder.file("sim"));
  const passwd* user = getpwuid(geteuid());
  const std::string me =
      std::string("user ") + (user ? user->pw_name : "?") + " (uid " + std::to_string(geteuid()) + ")";
  const std::string lock_file = usb::port_lock_path(folder.file("sim"), "1-1");
  struct Row {
    const char* name;
    std::function<std::unique_ptr<PortHolder>()> prepare;
    std::string message;
  };
  const Row rows[] = {
      {"held", [&] { return std::make_unique<PortHolder>(lock_file); },
       "VELLAMOR_PORT: another run or program holds port 1-1 (lock file \"sim/vellamor-port-1-1.lock\")"},
      // What is no lock file of the board's users is said as what it is,
      // and whose, never taken for another run.
      {"a link at the lock's name",
       [&] {
         std::filesystem::create_symlink(folder.file("elsewhere"), lock_file);
         return nullptr;
       },
       "VELLAMOR_PORT: the lock file \"sim/vellamor-port-1-1.lock\" of port 1-1 is a symbolic link of " + me +
           ", not a lock file"},
      {"a FIFO at the lock's name",
       [&] {
         EXPECT_EQ(mkfifo(lock_file.c_str(), 0666), 0);
         return nullptr;
       },
       "VELLAMOR_PORT: the lock file \"sim/vellamor-port-1-1.lock\" of port 1-1 is a FIFO of " + me +
           ", not a lock file"},
      {"a stranger's lock file",
       [&] {
         std::unique_ptr<PortHolder> holder = std::make_unique<PortHolder>(lock_file);
         EXPECT_EQ(chown(lock_file.c_str(), 65534, 65534), 0);
         return holder;
       },
       "VELLAMOR_PORT: the lock file \"sim/vellamor-port-1-1.lock\" of port 1-1 is a file of user nobody (uid 65534), "
       "who is none of the board's users"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (std::string(row.name) == "a stranger's lock file" && geteuid() != 0) continue;
    std::filesystem::remove(lock_file);
    std::filesystem::remove(folder.file("record.tsv"));
    std::unique_ptr<PortHolder> holder = row.prepare();
    CommandRun r = run({"a.bix", "b.iic", "/ser=5"}, "wait=0,boards=2", {"VELLAMOR_PORT=1-1", record_setting});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vellamor: " + row.message + "\n");
    EXPECT_EQ(r.status, 1);
    // The simulated board was not even started: no state of it was read or written.
    EXPECT_TRUE(trace().empty());
    EXPECT_FALSE(std::filesystem::exists(folder.file("sim/eeprom.bin")));
    EXPECT_FALSE(std::filesystem::exists(folder.file("elsewhere")));
    std::vector<std::string> f = record();
    ASSERT_EQ(f.size(), static_cast<std::size_t>(FIELDS));
    EXPECT_EQ(f[PORT], "1-1");
    EXPECT_EQ(f[OUTCOME], row.message);
    EXPECT_EQ(f[STATUS], "1");
    for (Field empty : {FIRST_SERIAL, SERIAL, RAM_STAMP, EEPROM_STAMP, RAM_NAME, RAM_SIZE, EEPROM_SHA256, STATION})
      EXPECT_EQ(f[empty], "") << empty;
    // Before the first stage.
    EXPECT_EQ(f[STAGE], "0");
  }

  // Only runs pinned to the held port are stopped; a run pinned elsewhere
  // does not see that board, and one not pinned leaves it alone, says so,
  // and takes the other.
  std::filesystem::remove(lock_file);
  PortHolder holder(lock_file);
  const struct {
    const char* env;
    std::string err;
  } others[] = {
      {"VELLAMOR_PORT=1-2", no_firmware_line()},
      {"VELLAMOR_PORT=",
       "vellamor: the board at port 1-1 is left alone: another run holds its port (lock file "
       "\"sim/vellamor-port-1-1.lock\")\n" +
           no_firmware_line()},
  };
  for (const auto& other : others) {
    SCOPED_TRACE(other.env);
    std::filesystem::remove(folder.file("sim/eeprom.bin"));
    std::filesystem::remove(folder.file("sim/eeprom-1-2.bin"));
    std::filesystem::remove(folder.file("record.tsv"));
    CommandRun r = run({"a.bix", "b.iic", "/ser=5"}, "wait=0,boards=2", {other.env, record_setting});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, other.err);
    EXPECT_EQ(record()[PORT], "1-2");
    EXPECT_EQ(sim_file("eeprom-1-2.bin"), eeprom_holding("5"));
    EXPECT_EQ(sim_file("eeprom.bin"), new_board_eeprom());
  }
}

// A run not pinned holds the port of the board it opens for its whole
// life, as a pinned run does: a second run not pinned takes another board,
// and a run pinned to that port is stopped.
TEST_F(Station, RunsNotPinnedNeverShareABoard) {
  const std::string first_lock = usb::port_lock_path(folder.file("sim"), "1-1");
  // On the machine's clock, polling: back 1.5 s after the request.
  std::future<CommandRun> first = std::async(std::launch::async, [&] {
    return run({"a.bix", "b.iic", "/ser=5"}, "wait=1,boards=2,back_after=1500", {"VELLAMOR_RECONNECT=poll"});
  });
  // The lock file is made as the first run takes it, at its first connection.
  for (int i = 0; i < 500 && !std::filesystem::exists(first_lock); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(first_lock));
  CommandRun second = run({"a.bix", "b.iic", "/ser=6"}, "wait=0,boards=2", {record_setting});
  CommandRun pinned = run({"a.bix", "b.iic", "/ser=7"}, "wait=0,boards=2", {"VELLAMOR_PORT=1-1"});
  EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the first run ended too soon";
  const CommandRun done = first.get();
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.err, no_firmware_line());
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err,
            "vellamor: the board at port 1-1 is left alone: another run holds its port (lock file "
            "\"sim/vellamor-port-1-1.lock\")\n" +
                no_firmware_line());
  EXPECT_EQ(record()[PORT], "1-2");
  EXPECT_EQ(pinned.status, 1);
  EXPECT_EQ(pinned.err,
            "vellamor: VELLAMOR_PORT: another run or program holds port 1-1 (lock file "
            "\"sim/vellamor-port-1-1.lock\")\n");
  EXPECT_EQ(sim_file("eeprom.bin"), eeprom_holding("5"));
  EXPECT_EQ(sim_file("eeprom-1-2.bin"), eeprom_holding("6"));
}

TEST_F(Station, PortIsFreeAgainOnceItsRunEnded) {
  for (int run_number = 0; run_number < 2; ++run_number) {
    std::filesystem::remove(folder.file("sim/eeprom.bin"));  // a new board
    CommandRun r = run({"a.bix", "b.iic", "/ser=5"}, "wait=0", {"VELLAMOR_PORT=1-1"});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  // The file stays, unlocked, for the next run.
  PortHolder next(usb::port_lock_path(folder.file("sim"), "1-1"));
  EXPECT_GE(next.fd, 0);
}

TEST_F(Station, SettingsThatChangeNothingForOneBoard) {
  CommandRun plain = run({"a.bix", "b.iic", "/ser=77", "/opt=Q"});
  const std::vector<std::string> plain_trace = trace();
  const std::vector<std::vector<std::string>> settings = {{"VELLAMOR_PORT="},
                                                          {"VELLAMOR_RECORD="},
                                                          {"VELLAMOR_PORT=1-1"},
                                                          {record_setting},
                                                          {"VELLAMOR_PORT=1-1", record_setting}};
  for (const std::vector<std::string>& env : settings) {
    SCOPED_TRACE(env.front());
    // A new board, and a record of its own: 77 Q is stamped on no other board.
    std::filesystem::remove_all(folder.file("sim"));
    std::filesystem::remove(folder.file("record.tsv"));
    CommandRun r = run({"a.bix", "b.iic", "/ser=77", "/opt=Q"}, "wait=0", env);
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.err, no_firmware_line());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(trace(), plain_trace);
  }
}

TEST_F(Station, RecordOfASuccessfulRun) {
  folder.write("A.BIX", ram);
  std::filesystem::remove(folder.file("a.bix"));
  CommandRun r = run({"A.BIX", "b.iic", "/ser=1234", "/opt=X"}, "wait=0,serial=B\\7 x", {record_setting});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> f = record();
  ASSERT_EQ(f.size(), static_cast<std::size_t>(FIELDS));
  EXPECT_EQ(f[TIME].size(), 24u);
  EXPECT_EQ(f[PORT], "1-1");
  EXPECT_EQ(f[FIRST_SERIAL], "B\\\\7 x");
  EXPECT_EQ(f[SERIAL], "1234 X");
  EXPECT_EQ(f[RAM_STAMP], "0x100");
  EXPECT_EQ(f[EEPROM_STAMP], "0x40");
  // The RAM image is only there under the name as given.
  EXPECT_EQ(f[RAM_NAME], "A.BIX");
  EXPECT_EQ(f[RAM_SIZE], "1500");
  EXPECT_EQ(f[RAM_SHA256], sha256_hex(ram.data(), ram.size()));
  EXPECT_EQ(f[EEPROM_NAME], "b.iic");
  EXPECT_EQ(f[EEPROM_SIZE], "700");
  EXPECT_EQ(f[EEPROM_SHA256], sha256_hex(eeprom.data(), eeprom.size()));
  EXPECT_EQ(f[BACKUP], "") << "without VELLAMOR_BACKUP no EEPROM is kept";
  EXPECT_EQ(f[OUTCOME], "success");
  EXPECT_EQ(f[STATUS], "0");
  EXPECT_EQ(f[OPERATION], "remaster");
  EXPECT_EQ(f[VERSION], project_version());
  // No board was touched, and the line says so.
  EXPECT_EQ(f[BOARD], "simulated");
  // No stage failed, and the serial was not made from station.txt.
  EXPECT_EQ(f[STAGE], "");
  EXPECT_EQ(f[STATION], "");
}

// The station number the serial was made from, as the number it is: two
// stations whose station.txt read "7" and "7.0" make the same serials.
TEST_F(Station, RecordGivesTheStationNumberOfAnAutomaticSerial) {
  const struct {
    const char* station_txt;
    const char* station;
  } rows[] = {
      {"7\n", "7"},
      {"7.0 station A\r\n", "7"},
      {"0012.5\n", "12.5"},
      {"-3\n", "-3"},
      {"1e3\n", "1000"},
      // No number: the serial is station 1's, as the warning says.
      {"station\n", "1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.station_txt);
    std::filesystem::remove_all(folder.file("sim"));
    std::filesystem::remove(folder.file("record.tsv"));
    folder.write("station.txt", std::string(row.station_txt));
    CommandRun r = run({"a.bix", "b.iic"}, "wait=0", {record_setting});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> f = record();
    ASSERT_EQ(f.size(), static_cast<std::size_t>(FIELDS));
    EXPECT_EQ(f[STATION], row.station);
    EXPECT_EQ(f[STAGE], "");
  }
}

// The size and SHA-256 of each image are those of the whole file as given,
// padding included, and of a file refused for its size.
TEST_F(Station, RecordGivesTheWholeImageFiles) {
  std::vector<uint8_t> padded_ram = ram;
  padded_ram.resize(20000, 0xFF);
  std::vector<uint8_t> padded_eeprom = eeprom;
  padded_eeprom.resize(9000, 0x00);
  std::vector<uint8_t> oversized_ram = image_bytes(20000, 0x100, 1);
  const struct {
    const char* name;
    const std::vector<uint8_t>& ram_file;
    bool eeprom_read;
    const char* outcome;
  } rows[] = {
      {"padded", padded_ram, true, "success"},
      {"too large", oversized_ram, false, "Invalid RAM image a.bix (20000 bytes)"},
  };
  folder.write("b.iic", padded_eeprom);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(folder.file("sim"));
    std::filesystem::remove(folder.file("record.tsv"));
    folder.write("a.bix", row.ram_file);
    CommandRun r = run({"a.bix", "b.iic", "/ser=1"}, "wait=0", {record_setting});
    std::vector<std::string> f = record();
    ASSERT_EQ(f.size(), static_cast<std::size_t>(FIELDS));
    EXPECT_EQ(f[OUTCOME], row.outcome);
    EXPECT_EQ(f[RAM_SIZE], "20000");
    EXPECT_EQ(f[RAM_SHA256], sha256_hex(row.ram_file.data(), row.ram_file.size()));
    EXPECT_EQ(f[EEPROM_SIZE], row.eeprom_read ? "9000" : "");
    EXPECT_EQ(f[EEPROM_SHA256], row.eeprom_read ? sha256_hex(padded_eeprom.data(), padded_eeprom.size()) : "");
  }
}

struct OutcomeRow {
  const char* name;
  std::string settings;
  std::vector<std::string> args;
  const char* outcome;
  const char* ram_stamp;  // what the RAM and EEPROM stamp fields say
  const char* eeprom_stamp;
  const char* serial;  // the serial field: empty until an image was stamped
  const char* stage;   // the stage field
};

TEST_F(Station, RecordOfEachStagesFailure) {
  const std::vector<std::string> args{"a.bix", "b.iic", "/ser=1"};
  const OutcomeRow rows[] = {
      {"serial number", "wait=0", {"a.bix", "b.iic"}, "Error: station.txt not found", "", "", "", "1"},
      {"first connection", "wait=0,boards=2,start=instrument", args,
       "Error: Must disconnect all non-target devices first", "", "", "", "2"},
      {"first connection, no board", "wait=0,boards=0", args, "Not found", "", "", "", "2"},
      {"images, RAM",
       "wait=0",
       {"missing.bix", "b.iic", "/ser=1"},
       "Loading new 8051 RAM image from missing.bix ... Couldn't open file",
       "",
       "",
       "",
       "3"},
      {"images, EEPROM",
       "wait=0",
       {"a.bix", "missing.iic", "/ser=1"},
       "Loading new EEPROM image from missing.iic ... Couldn't open file",
       "0x100",
       "",
       "1",
       "3"},
      {"RAM load", "wait=0,ram_accept=512", args, "Failed to load RAM image from a.bix into FX2", "0x100", "0x40", "1",
       "4"},
      {"re-enumeration", "wait=0,after_load=gone", args, "Not found", "0x100", "0x40", "1", "5"},
      {"EEPROM write", "wait=0,fail_write_at=100", args, "Couldn't write b.iic to EEPROM", "0x100", "0x40", "1", "6"},
      {"verification, read", "wait=0,fail_read_at=5000", args, "Failed to re-read new firmware", "0x100", "0x40", "1",
       "7"},
      {"verification, compare", "wait=0,stuck_at=699", args, "*** ERROR: EEPROM verification failed! ***", "0x100",
       "0x40", "1", "7"},
  };
  for (const OutcomeRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(folder.file("sim"));
    std::filesystem::remove(folder.file("record.tsv"));
    CommandRun plain = run(row.args, row.settings);
    std::filesystem::remove_all(folder.file("sim"));
    CommandRun r = run(row.args, row.settings, {record_setting});
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> f = record();
    ASSERT_EQ(f.size(), static_cast<std::size_t>(FIELDS)) << folder.text("record.tsv");
    EXPECT_EQ(f[OUTCOME], row.outcome);
    EXPECT_EQ(f[STATUS], "1");
    EXPECT_EQ(f[RAM_STAMP], row.ram_stamp);
    EXPECT_EQ(f[EEPROM_STAMP], row.eeprom_stamp);
    EXPECT_EQ(f[SERIAL], row.serial);
    // "Not found" alone does not say whether the board was never there or
    // did not come back: the stage does.
    EXPECT_EQ(f[STAGE], row.stage);
    EXPECT_EQ(f[STATION], "");
  }
}

// The outcome is the failure message itself, whole: not the end of what
// reached standard output, which may be cut, split or lost.
TEST_F(Station, OutcomeIsTheWholeFailureMessageWhateverStandardOutputIs) {
  const std::string long_name = std::string(5000, 'n') + ".iic";
  const struct {
    const char* name;
    std::vector<std::string> args;
    bool full_output;  // standard output is /dev/full
    std::string outcome;
  } rows[] = {
      {"a line feed in the name",
       {"a.bix", "two\nlines.iic", "/ser=1"},
       false,
       "Loading new EEPROM image from two\\nlines.iic ... Couldn't open file"},
      {"longer than 4 KiB",
       {"a.bix", long_name, "/ser=1"},
       false,
       "Loading new EEPROM image from " + long_name + " ... Couldn't open file"},
      {"standard output full",
       {"a.bix", "missing.iic", "/ser=1"},
       true,
       "Loading new EEPROM image from missing.iic ... Couldn't open file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(folder.file("record.tsv"));
    std::vector<std::string> env{"VELLAMOR_BOARD=sim", "VELLAMOR_SIM=wait=0", "VELLAMOR_SIM_DIR=sim", record_setting};
    CommandRun r;
    if (row.full_output) {
      std::vector<std::string> args{"-c", "exec \"$0\" \"$@\" > /dev/full", vellamor_binary()};
      args.insert(args.end(), row.args.begin(), row.args.end());
      r = run_command("/bin/sh", args, {.env = env, .folder = folder.path()});
      EXPECT_EQ(r.out, "");
    } else {
      r = run_vellamor(row.args, {.env = env, .folder = folder.path()});
    }
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> f = record();
    ASSERT_EQ(f.size(), static_cast<std::size_t>(FIELDS));
    EXPECT_EQ(f[OUTCOME], row.outcome);
  }
}

// A record that cannot take the line (a FIFO nobody reads) ends the run
// before it begins, without waiting: no board without its line.
TEST_F(Station, RecordThatWouldBlockIsRefusedBeforeTheRun) {
  ASSERT_EQ(::mkfifo(folder.file("record.fifo").c_str(), 0600), 0);
  const RunOptions recording{
      .env = {"VELLAMOR_BOARD=sim", "VELLAMOR_SIM=wait=0", "VELLAMOR_SIM_DIR=sim", "VELLAMOR_RECORD=record.fifo"},
      .folder = folder.path(),
      .bound = std::chrono::seconds(20)};
  CommandRun r = run_vellamor({"a.bix", "b.iic", "/ser=1"}, recording);
  EXPECT_FALSE(r.past_bound);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vellamor: VELLAMOR_RECORD: cannot write the record: a FIFO that no program reads\n");
  EXPECT_FALSE(std::filesystem::exists(folder.file("sim"))) << "the board was reached";

  // With a reader, the line arrives, and the board's state was saved first.
  const int reader = ::open(folder.file("record.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  r = run_vellamor({"a.bix", "b.iic", "/ser=1"}, recording);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, no_firmware_line());
  char line[4096] = {};
  ASSERT_GT(::read(reader, line, sizeof line - 1), 0);
  ::close(reader);
  std::vector<std::string> f = fields_of(lines_of(line).at(0));
  ASSERT_EQ(f.size(), static_cast<std::size_t>(FIELDS)) << line;
  EXPECT_EQ(f[OUTCOME], "success");
  EXPECT_EQ(sim_file("eeprom.bin"), eeprom_holding("1"));
}

// A help or usage text is no run of a board: no record, no lock, no state.
TEST_F(Station, CommandLineIsReadBeforeTheRunTouchesAnything) {
  std::filesystem::create_directory(folder.file("sim"));
  PortHolder holder(usb::port_lock_path(folder.file("sim"), "1-1"));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"--help"}, {"a.bix"}, {"b.iic", "a.bix"}, {"a.bix", "b.iic", "/x=1"}}) {
    SCOPED_TRACE(args.empty() ? "none" : args.back());
    CommandRun r = run(args, "wait=0", {"VELLAMOR_PORT=1-1", record_setting});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind(banner(), 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(std::filesystem::exists(folder.file("record.tsv")));
  }
  std::filesystem::remove_all(folder.file("sim"));
  CommandRun r = run({"a.bix"}, "wait=0", {"VELLAMOR_PORT=1-1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(std::filesystem::exists(folder.file("sim")));
}

// A record that cannot be appended to ends the run before any request,
// as the other settings do: the board is not written without its line. A
// technician who is not root, given the station's root-owned record, is
// told so by the remaster and by vellamor-board write alike.
TEST_F(Station, UnwritableRecordEndsTheRunBeforeTheBoard) {
  const struct {
    const char* name;
    std::string record;
    std::optional<uid_t> as_user;
  } rows[] = {{"no folder", "no-folder/record.tsv", std::nullopt}, {"root's record", "roots.tsv", 65534}};
  const std::string roots_line = "a line of root's\n";
  folder.write("roots.tsv", roots_line);
  ::chmod(folder.file("roots.tsv").c_str(), 0644);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.as_user && (::geteuid() != 0 || !reachable_by(*row.as_user, folder.path()))) {
      std::cout << "skipped: " << row.name << ": needs root, and a folder uid 65534 may enter\n";
      continue;
    }
    if (row.as_user) ::chown(folder.path().c_str(), *row.as_user, *row.as_user);
    const std::string remaster = row.as_user ? vellamor_copy(folder.path()) : vellamor_binary();
    const std::string board_command = row.as_user ? vellamor_board_copy(folder.path()) : vellamor_board_binary();
    const std::vector<std::string> env{"VELLAMOR_BOARD=sim", "VELLAMOR_SIM=wait=0", "VELLAMOR_SIM_DIR=sim",
                                       "VELLAMOR_RECORD=" + row.record};
    const std::string why = row.as_user ? "Permission denied" : "No such file or directory";
    const RunOptions options{.env = env, .folder = folder.path(), .as_user = row.as_user};
    const CommandRun r = run_command(remaster, {"a.bix", "b.iic", "/ser=1"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vellamor: VELLAMOR_RECORD: cannot write the record: " + why + "\n");
    const CommandRun w = run_command(board_command, {"write", "a.bix", "b.iic"}, options);
    EXPECT_EQ(w.status, 1);
    EXPECT_EQ(w.out, "");
    EXPECT_EQ(w.err, "vellamor-board: VELLAMOR_RECORD: cannot write the record: " + why + "\n");
    EXPECT_FALSE(std::filesystem::exists(folder.file("sim"))) << "the board was reached";
    if (row.as_user) ::chown(folder.path().c_str(), 0, 0);
  }
  EXPECT_EQ(folder.text("roots.tsv"), roots_line);
}

// A record the run may append to but not read: a /ser= serial cannot be
// looked for in it, which is said, and the run goes on to its line.
TEST_F(Station, ARecordTheRunCannotReadBackIsSaid) {
  const uid_t nobody = 65534;
  if (::geteuid() != 0 || !reachable_by(nobody, folder.path()))
    GTEST_SKIP() << "needs root, and a folder uid 65534 may enter";
  const std::string command = vellamor_copy(folder.path());
  folder.write("record.tsv", std::vector<uint8_t>{});
  ::chmod(folder.file("record.tsv").c_str(), 0200);
  for (const char* path : {"", "/record.tsv", "/a.bix", "/b.iic"})
    ASSERT_EQ(::chown((folder.path() + path).c_str(), nobody, nobody), 0) << path;
  const CommandRun r =
      run_command(command, {"a.bix", "b.iic", "/ser=1"},
                  {.env = {"VELLAMOR_BOARD=sim", "VELLAMOR_SIM=wait=0", "VELLAMOR_SIM_DIR=sim", record_setting},
                   .folder = folder.path(),
                   .as_user = nobody});
  ::chown(folder.path().c_str(), 0, 0);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "vellamor: VELLAMOR_RECORD: cannot read \"record.tsv\" back to see whether serial 1 was stamped "
            "before: Permission denied\n" +
                no_firmware_line());
  ::chmod(folder.file("record.tsv").c_str(), 0600);
  EXPECT_EQ(record()[OUTCOME], "success");
}

// A line that cannot be written at the end, the record opened at the
// start (a file that reached its size limit, as a full disk would): said,
// and the run keeps its status.
TEST_F(Station, ARecordLineThatCannotBeWrittenAtTheEndIsSaid) {
  folder.write("record.tsv", std::vector<uint8_t>(32768, '#'));
  // The size limit in KiB: the simulated board's files stay below it.
  const CommandRun r = run_command(
      "/bin/sh",
      {"-c", "trap '' XFSZ; ulimit -f 32; exec \"$0\" \"$@\"", vellamor_binary(), "a.bix", "b.iic", "/ser=1"},
      {.env = {"VELLAMOR_BOARD=sim", "VELLAMOR_SIM=wait=0", "VELLAMOR_SIM_DIR=sim", record_setting},
       .folder = folder.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Remaster successful."), std::string::npos) << r.out;
  EXPECT_EQ(r.err, no_firmware_line() + "vellamor: VELLAMOR_RECORD: cannot write the record: File too large\n");
  EXPECT_EQ(folder.read("record.tsv"), std::vector<uint8_t>(32768, '#'));
}

TEST_F(Station, FiftyParallelRunsAppendFiftyWholeLines) {
  constexpr int runs = 50;
  std::vector<std::future<CommandRun>> started;
  for (int i = 0; i < runs; ++i)
    started.push_back(std::async(std::launch::async, [this, i] {
      return run_vellamor({"a.bix", "b.iic", "/ser=" + std::to_string(1000 + i)},
                          {.env = {"VELLAMOR_BOARD=sim", "VELLAMOR_SIM=wait=0",
                                   "VELLAMOR_SIM_DIR=sim" + std::to_string(i), record_setting},
                           .folder = folder.path()});
    }));
  for (std::future<CommandRun>& run : started) EXPECT_EQ(run.get().status, 0);
  const std::string all = folder.text("record.tsv");
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), '\n');
  std::set<std::string> serials;
  for (const std::string& line : lines_of(all)) {
    std::vector<std::string> f = fields_of(line);
    ASSERT_EQ(f.size(), static_cast<std::size_t>(FIELDS)) << line;
    EXPECT_EQ(f[OUTCOME], "success");
    serials.insert(f[SERIAL]);
  }
  EXPECT_EQ(lines_of(all).size(), static_cast<std::size_t>(runs));
  EXPECT_EQ(serials.size(), static_cast<std::size_t>(runs));
}

TEST_F(Station, ParallelRunsOfOneStationStampDistinctSerials) {
  // At station 7 the product moves every 12.3 ms, so runs started together
  // would share it without the lock.
  folder.write("station.txt", std::string("7\n"));
  constexpr int runs = 8;
  std::vector<std::future<CommandRun>> started;
  for (int i = 0; i < runs; ++i)
    started.push_back(std::async(std::launch::async, [this, i] {
      return run_vellamor({"a.bix", "b.iic"}, {.env = {"VELLAMOR_BOARD=sim", "VELLAMOR_SIM=wait=0",
                                                       "VELLAMOR_SIM_DIR=sim" + std::to_string(i)},
                                               .folder = folder.path()});
    }));
  std::set<std::string> serials;
  for (std::future<CommandRun>& started_run : started) {
    CommandRun r = started_run.get();
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string serial = serial_printed(r.out);
    ASSERT_NE(serial, "") << r.out;
    serials.insert(serial);
  }
  EXPECT_EQ(serials.size(), static_cast<std::size_t>(runs));
}

}  // namespace
