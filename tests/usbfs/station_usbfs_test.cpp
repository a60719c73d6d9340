// A production station over emulated usbfs: runs pinned to their ports in
// parallel, each on its own board, a second run on a board that is taken,
// one not pinned beside a pinned one, runs of two users on one board, and a
// board that comes back at another port.
//
// A run over USB holds a lock file named after the port of its board. Each test
// here keeps its locks in its own folder (VELLAMOR_LOCK_DIR), never in the
// machine's: tests, and whole passes of the suite, run side by side never
// hold one another's ports.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include "emulated_bus.h"
#include "record/run_record.h"
#include "tests/support/remaster_fixture.h"

namespace {

using usbfs::BoardSetup;
using usbfs::EmulatedBus;

BoardSetup at(const std::string& port) {
  BoardSetup b;
  b.port = port;
  return b;
}

class Station : public Remaster {
 protected:
  // A pinned run over libusb, as vellamor-all starts it.
  CommandRun pinned(EmulatedBus& bus, const std::string& port, const std::vector<std::string>& args,
                    std::vector<std::string> env = {}) {
    env.push_back("VELLAMOR_PORT=" + port);
    return unpinned(bus, args, env);
  }
  CommandRun unpinned(EmulatedBus& bus, const std::vector<std::string>& args, std::vector<std::string> env = {}) {
    // The port locks of this test, in its own folder.
    env.push_back("VELLAMOR_LOCK_DIR=" + folder.path());
    const std::vector<std::string>& bus_env = bus.environment();
    env.insert(env.end(), bus_env.begin(), bus_env.end());
    return run_vellamor(args, {.env = env, .folder = folder.path(), .spare_descriptors = bus.spare_descriptors()});
  }
};

TEST_F(Station, EightPinnedRunsInParallelEachRemasterTheirOwnBoard) {
  // Ports whose names begin alike, and boards behind hubs.
  const std::vector<std::string> ports{"5-1", "5-10", "5-11", "5-2", "5-3.1", "5-3.2", "5-3.4.1", "5-3.4.2"};
  std::vector<BoardSetup> boards;
  for (const std::string& port : ports) boards.push_back(at(port));
  EmulatedBus bus(boards);
  // Automatic serials, all from one station file: at station 7 the product
  // moves every 12.3 ms, so runs started together would share it unlocked.
  folder.write("station.txt", std::string("7\n"));

  auto started = std::chrono::steady_clock::now();
  std::vector<std::future<CommandRun>> runs;
  for (const std::string& port : ports)
    runs.push_back(std::async(std::launch::async, [&, port] { return pinned(bus, port, {"a.bix", "b.iic"}); }));
  std::vector<CommandRun> done;
  for (std::future<CommandRun>& r : runs) done.push_back(r.get());
  std::printf("eight pinned remasters over usbfs: %.2f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

  std::set<std::string> serials;
  for (std::size_t b = 0; b < ports.size(); ++b) {
    SCOPED_TRACE(ports[b]);
    const CommandRun& r = done[b];
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, no_firmware_line());
    const std::string serial = serial_printed(r.out);
    ASSERT_FALSE(serial.empty()) << r.out;
    serials.insert(serial);
    // The run reads as the simulated board's with that serial; its board
    // got one remaster's requests and holds the serial the run printed.
    CommandRun sim = on_simulated_board("", {"a.bix", "b.iic", "/ser=" + serial});
    EXPECT_EQ(r.out, sim.out);
    const int board = static_cast<int>(b);
    EXPECT_EQ(bus.requests(board), trace());
    EXPECT_EQ(bus.model(board).eeprom(), eeprom_holding(serial));
    EXPECT_EQ(bus.port(board), ports[b]);
  }
  EXPECT_EQ(serials.size(), ports.size());
}

TEST_F(Station, SecondRunOnATakenBoardStopsAndTheFirstGoesOn) {
  EmulatedBus bus({at("6-1"), at("6-2")});
  std::future<CommandRun> first = std::async(std::launch::async, [&] {
    return pinned(bus, "6-1", {"a.bix", "b.iic", "/ser=1"});
  });
  // The first run holds the port from its start, before it opens the board.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (bus.node_ioctls(0) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GT(bus.node_ioctls(0), 0) << "the first run never opened its board";

  CommandRun second = pinned(bus, "6-1", {"a.bix", "b.iic", "/ser=2"}, {"VELLAMOR_RECORD=second.tsv"});
  EXPECT_EQ(second.out, "");
  const std::string held = "VELLAMOR_PORT: another run or program holds port 6-1 (lock file \"" + folder.path() +
                           "/vellamor-port-6-1.lock\")";
  EXPECT_EQ(second.err, "vellamor: " + held + "\n");
  EXPECT_EQ(second.status, 1);
  std::vector<std::string> record = file_lines(folder.file("second.tsv"));
  ASSERT_EQ(record.size(), 1u);
  EXPECT_NE(record[0].find("\t6-1\t"), std::string::npos) << record[0];
  EXPECT_NE(record[0].find("\t" + held + "\t1\tusb\t"), std::string::npos) << record[0];
  // Ended before the first stage: the port was another run's.
  const std::vector<std::string> fields = fields_of(record[0]);
  ASSERT_EQ(fields.size(), record_field_count) << record[0];
  EXPECT_EQ(fields[record_field_at("stage")], "0");
  // Still within the first run's ten-second wait.
  ASSERT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  CommandRun r = first.get();
  CommandRun sim = on_simulated_board("", {"a.bix", "b.iic", "/ser=1"});
  EXPECT_EQ(r.out, sim.out);
  EXPECT_EQ(r.err, no_firmware_line());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(bus.requests(0), trace());
  EXPECT_EQ(bus.model(0).eeprom(), eeprom_holding("1"));
  // The other board was only looked at, for the serial it presents.
  EXPECT_TRUE(bus.requests(1).empty());
}

// Runs of two users on one board exclude each other through the folder all
// the board's users share, root's and their group's and sticky, as the
// machine's lock folder is: a technician's run and the station's (root's)
// never write one board at once, whichever began first.
TEST_F(Station, RunsOfTwoUsersExcludeEachOther) {
  const uid_t nobody = 65534;
  if (getuid() != 0) GTEST_SKIP() << "needs root to run the command as another user";
  const passwd* entry = getpwuid(nobody);
  // The command runs as uid 65534 with gid 65534, a member by its passwd entry too.
  if (!entry || entry->pw_gid != nobody) GTEST_SKIP() << "uid 65534's group is not gid 65534";
  // Each node as the udev rule makes it: root's and the board's group's, 0660.
  std::vector<BoardSetup> boards{at("6-1"), at("6-2")};
  for (BoardSetup& b : boards) b.node_group = nobody;
  EmulatedBus bus(boards);
  if (!reachable_by(nobody, folder.path()) || !reachable_by(nobody, bus.root()))
    GTEST_SKIP() << "uid 65534 cannot enter the temporary folder (TMPDIR)";
  bus.admit_all_users();
  ::chmod(folder.path().c_str(), 0755);
  const std::string locks = folder.file("locks");
  std::filesystem::create_directory(locks);
  ASSERT_EQ(::chown(locks.c_str(), 0, nobody), 0);
  ASSERT_EQ(::chmod(locks.c_str(), 01770), 0);
  const std::string technicians = vellamor_copy(folder.path());
  // A run pinned to PORT as `user` (root when empty), its locks in the shared folder.
  auto run_as = [&](std::optional<uid_t> user, const std::string& port, const std::string& serial) {
    std::vector<std::string> env{"VELLAMOR_PORT=" + port, "VELLAMOR_LOCK_DIR=" + locks};
    const std::vector<std::string>& bus_env = bus.environment();
    env.insert(env.end(), bus_env.begin(), bus_env.end());
    const RunOptions options{
        .env = env, .folder = folder.path(), .as_user = user, .spare_descriptors = bus.spare_descriptors()};
    return run_command(user ? technicians : vellamor_binary(), {"a.bix", "b.iic", "/ser=" + serial}, options);
  };
  // Root's run on 6-1 and the technician's on 6-2, each holding its board.
  std::future<CommandRun> roots = std::async(std::launch::async, [&] { return run_as(std::nullopt, "6-1", "1"); });
  std::future<CommandRun> technicians_run = std::async(std::launch::async, [&] { return run_as(nobody, "6-2", "2"); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((bus.node_ioctls(0) == 0 || bus.node_ioctls(1) == 0) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GT(bus.node_ioctls(0), 0) << "root's run never opened its board";
  ASSERT_GT(bus.node_ioctls(1), 0) << "the technician's run never opened its board";

  // Each is the other's second run on a taken board.
  const CommandRun on_roots = run_as(nobody, "6-1", "3");
  const CommandRun on_technicians = run_as(std::nullopt, "6-2", "4");
  for (const auto& [second, port] : {std::pair{&on_roots, "6-1"}, std::pair{&on_technicians, "6-2"}}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(second->out, "");
    EXPECT_EQ(second->err, std::string("vellamor: VELLAMOR_PORT: another run or program holds port ") + port +
                               " (lock file \"" + locks + "/vellamor-port-" + port + ".lock\")\n");
    EXPECT_EQ(second->status, 1);
  }
  ASSERT_EQ(roots.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  ASSERT_EQ(technicians_run.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  const CommandRun first = roots.get(), second = technicians_run.get();
  EXPECT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(bus.model(0).eeprom(), eeprom_holding("1"));
  EXPECT_EQ(bus.model(1).eeprom(), eeprom_holding("2"));
  // Two users' lock files side by side in the one folder. Each run looks at
  // the other's board for its serial, so either may have made either file.
  for (const char* port : {"6-1", "6-2"}) {
    SCOPED_TRACE(port);
    struct stat lock;
    ASSERT_EQ(::lstat((locks + "/vellamor-port-" + port + ".lock").c_str(), &lock), 0);
    EXPECT_TRUE(S_ISREG(lock.st_mode));
    EXPECT_TRUE(lock.st_uid == 0 || lock.st_uid == nobody) << lock.st_uid;
  }
}

// Found as the maker's second board by a run not pinned, a board that a
// pinned run is remastering is left alone.
TEST_F(Station, RunNotPinnedLeavesThePinnedRunsBoardAlone) {
  EmulatedBus bus({at("6-1"), at("6-2")});
  std::future<CommandRun> first = std::async(std::launch::async, [&] {
    return pinned(bus, "6-1", {"a.bix", "b.iic", "/ser=1"}, {"VELLAMOR_RECONNECT=poll"});
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (bus.node_ioctls(0) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GT(bus.node_ioctls(0), 0) << "the pinned run never opened its board";

  CommandRun other =
      unpinned(bus, {"a.bix", "b.iic", "/ser=2"}, {"VELLAMOR_RECONNECT=poll", "VELLAMOR_RECORD=other.tsv"});
  CommandRun r = first.get();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(other.status, 0) << other.out << other.err;
  EXPECT_EQ(other.err, "vellamor: the board at port 6-1 is left alone: another run holds its port (lock file \"" +
                           folder.path() + "/vellamor-port-6-1.lock\")\n" + no_firmware_line());
  std::vector<std::string> record = file_lines(folder.file("other.tsv"));
  ASSERT_EQ(record.size(), 1u);
  EXPECT_NE(record[0].find("\t6-2\t"), std::string::npos) << record[0];
  EXPECT_EQ(bus.model(0).eeprom(), eeprom_holding("1"));
  EXPECT_EQ(bus.model(1).eeprom(), eeprom_holding("2"));
}

struct MoveRow {
  const char* name;
  bool pinned;
  const char* sim;  // the simulated board's settings that give the same run
  int status;
};

std::ostream& operator<<(std::ostream& os, const MoveRow& row) { return os << row.name; }

class BoardMoved : public Station, public testing::WithParamInterface<MoveRow> {};

// After 0xD3 the board comes back at another port: a pinned run ends as if
// it were gone and never opens it there; a run that is not pinned takes it
// wherever it is, which shows the move is one a run could follow.
TEST_P(BoardMoved, AfterItsReenumeration) {
  const MoveRow& row = GetParam();
  BoardSetup moving = at(row.pinned ? "7-1" : "8-1");
  moving.comes_back_at = row.pinned ? "7-2" : "8-2";
  EmulatedBus bus({moving});
  const std::vector<std::string> args{"a.bix", "b.iic", "/ser=1"};
  CommandRun r =
      row.pinned ? pinned(bus, "7-1", args) : run_vellamor(args, {.env = bus.environment(), .folder = folder.path()});
  EXPECT_EQ(bus.port(0), moving.comes_back_at);

  CommandRun sim = on_simulated_board(row.sim, args);
  EXPECT_EQ(r.out, sim.out);
  // Pinned, the run names the port where the board did not come back.
  EXPECT_EQ(r.err, row.pinned ? no_firmware_line() + not_back_line("7-1") : sim.err);
  EXPECT_EQ(r.status, row.status);
  EXPECT_EQ(bus.requests(0), trace());
  if (row.pinned) {
    EXPECT_EQ(bus.node_ioctls(0), 0);
    EXPECT_EQ(bus.model(0).eeprom(), new_board_eeprom());
  } else {
    EXPECT_GT(bus.node_ioctls(0), 0);
    EXPECT_EQ(bus.model(0).eeprom(), eeprom_holding("1"));
  }
}

const MoveRow moves[] = {
    {"PinnedRunDoesNotFollowIt", true, "after_load=gone", 1},
    {"RunNotPinnedFollowsIt", false, "", 0},
};

INSTANTIATE_TEST_SUITE_P(ToAnotherPort, BoardMoved, testing::ValuesIn(moves),
                         [](const testing::TestParamInfo<MoveRow>& info) { return std::string(info.param.name); });

}  // namespace
