// VELLAMOR_RECONNECT=poll through the whole built command, against the
// same command with the fixed wait: boards that come back soon, late, not
// within the ten seconds or not at all, and firmware that ignores the
// request. Each poll run must print, end and leave the EEPROM as the run
// with the fixed wait does, with the same requests. How much sooner a
// poll run ends, the benches measure (bench/station.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "reenumeration_trace.h"
#include "tests/support/remaster_fixture.h"

namespace {

struct Row {
  const char* name;
  std::string settings;   // VELLAMOR_SIM of the poll run, after wait=0 (or wait=1)
  std::string reference;  // of the run with the fixed wait, after wait=0
  int status;
  bool real_wait = false;             // the poll run waits on the machine's clock
  std::vector<std::string> env = {};  // of both runs
  bool record = false;                // the poll run keeps a record
};

void PrintTo(const Row& row, std::ostream* os) { *os << "VELLAMOR_SIM=" << row.settings; }

const Row rows[] = {
    {"BackAtOnce", "", "", 0},
    {"BackAfter200ms", "back_after=200", "back_after=200", 0},
    {"BackAfter2900ms", "back_after=2900", "back_after=2900", 0},
    // Back at 9.3 s of the ten: the fixed wait, which asks at 3 s, would
    // not see it, so the poll run is held to a board that is back at once.
    {"BackAfter9s", "back_after=9000", "", 0},
    {"BackAfter11sFailsEitherWay", "back_after=11000", "back_after=11000", 1},
    {"NeverBack", "after_load=gone", "after_load=gone", 1},
    // Never re-enumerates: at ten seconds both take the board as it is.
    {"RequestIgnored", "ignore_renumerate=1", "ignore_renumerate=1", 0},
    {"BackAsTheMaker", "after_load=oem", "after_load=oem", 0},
    {"TwoMakerBoards", "boards=2", "boards=2", 0},
    {"PinnedAmongThree", "boards=3,back_after=400", "boards=3", 0, false, {"VELLAMOR_PORT=1-2"}},
    {"RealWaitBackAfter200ms", "back_after=200", "back_after=200", 0, true},
    {"RealWaitPinnedAndRecorded", "boards=2", "boards=2", 0, true, {"VELLAMOR_PORT=1-2"}, true},
    {"RealWaitNeverBack", "after_load=gone", "after_load=gone", 1, true},
};

class Reconnect : public Remaster, public testing::WithParamInterface<Row> {
 protected:
  // The bound only ends a run that hangs: the longest row waits its ten seconds.
  CommandRun remaster(const std::string& sim, const std::string& dir, std::vector<std::string> env) {
    env.insert(env.end(), {"VELLAMOR_BOARD=sim", "VELLAMOR_SIM=" + sim, "VELLAMOR_SIM_DIR=" + dir});
    return run_vellamor({"a.bix", "b.iic", "/ser=1234"},
                        {.env = env, .folder = folder.path(), .bound = std::chrono::seconds(45)});
  }
};

TEST_P(Reconnect, PollRunDoesWhatTheFixedWaitDoes) {
  const Row& row = GetParam();
  std::vector<std::string> poll_env = row.env;
  poll_env.push_back("VELLAMOR_RECONNECT=poll");
  if (row.record) poll_env.push_back("VELLAMOR_RECORD=record.tsv");
  const std::string wait = row.real_wait ? "wait=1," : "wait=0,";
  CommandRun poll = remaster(wait + row.settings, "poll", poll_env);
  CommandRun fixed = remaster("wait=0," + row.reference, "fixed", row.env);

  EXPECT_FALSE(poll.past_bound);
  EXPECT_EQ(poll.status, row.status);
  EXPECT_EQ(fixed.status, row.status);
  EXPECT_EQ(poll.out, fixed.out);
  EXPECT_EQ(poll.err, fixed.err);
  EXPECT_EQ(folder.read("poll/eeprom.bin"), folder.read("fixed/eeprom.bin"));
  const std::vector<std::string> polled = file_lines(folder.file("poll/trace.log"));
  const std::vector<std::string> waited = file_lines(folder.file("fixed/trace.log"));
  EXPECT_EQ(renumerate_requests(waited), 1);
  EXPECT_EQ(polled, waited);
  if (row.record) {
    const std::vector<std::string> record = file_lines(folder.file("record.tsv"));
    ASSERT_EQ(record.size(), 1u);
    EXPECT_NE(record[0].find("\t1-2\t"), std::string::npos) << record[0];
    EXPECT_NE(record[0].find("\tsuccess\t0"), std::string::npos) << record[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, Reconnect, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A board back after the fixed wait's ten seconds, which polling would
// have taken, is told so; one back later still, or never, is not.
TEST_F(Remaster, ABoardBackTooLateForTheFixedWaitNamesPolling) {
  const struct {
    const char* settings;
    std::string hint;
  } rows[] = {{"wait=0,back_after=8000", back_late_line()},
              {"wait=0,back_after=9800", not_back_line()},
              {"wait=0,after_load=gone", not_back_line()}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.settings);
    new_board();
    const CommandRun r = run({"a.bix", "b.iic", "/ser=1234"}, row.settings);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.ends_with("Not found\n")) << r.out;
    EXPECT_EQ(r.err, no_firmware_line() + row.hint);
  }
  new_board();
  EXPECT_EQ(run({"a.bix", "b.iic", "/ser=1234"}, "wait=0,back_after=8000", {"VELLAMOR_RECONNECT=poll"}).status, 0);
}

// Every setting of a grid of the simulated board's ways of coming back,
// each remastered both ways: a board that the fixed wait remasters, polling
// remasters too, to the same EEPROM. The back_after values sit on each side
// of 7 s (the fixed wait asks at 3 s and looks at 10 s) and of 9.7 s (polling
// asks at 0.3 s).
TEST_F(Remaster, PollingRemastersEveryBoardTheFixedWaitRemasters) {
  std::vector<std::string> grid;
  for (const char* after_load : {"instrument", "oem", "gone"})
    for (int back_after : {0, 200, 1000, 2700, 3000, 6900, 7000, 7100, 8000, 9000, 9650, 9700, 9750, 11000, 60000})
      for (int ignored : {0, 1, 2, 3})
        for (int boards : {1, 2, 3})
          grid.push_back(std::string("after_load=") + after_load + ",back_after=" + std::to_string(back_after) +
                         ",ignore_renumerate=" + std::to_string(ignored) + ",boards=" + std::to_string(boards));
  struct Outcome {
    int fixed = -1, polled = -1;
    bool same_eeprom = false;
    bool not_found = false;   // the fixed wait ended in "Not found"
    bool names_poll = false;  // and its hint named VELLAMOR_RECONNECT=poll
  };
  std::vector<Outcome> outcomes(grid.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next++) < grid.size();) {
      const std::string dir = "grid-" + std::to_string(i);
      auto remaster = [&](const std::string& mode) {
        return run_vellamor({"a.bix", "b.iic", "/ser=1234"},
                            {.env = {"VELLAMOR_BOARD=sim", "VELLAMOR_SIM=wait=0," + grid[i],
                                     "VELLAMOR_SIM_DIR=" + dir + mode, "VELLAMOR_RECONNECT=" + mode},
                             .folder = folder.path()});
      };
      const CommandRun fixed = remaster("wait");
      outcomes[i].fixed = fixed.status;
      outcomes[i].not_found = fixed.out.ends_with("Not found\n");
      outcomes[i].names_poll = fixed.err.find("VELLAMOR_RECONNECT=poll") != std::string::npos;
      outcomes[i].polled = remaster("poll").status;
      outcomes[i].same_eeprom = folder.read(dir + "wait/eeprom.bin") == folder.read(dir + "poll/eeprom.bin");
    }
  };
  std::vector<std::thread> workers(std::max(2u, std::thread::hardware_concurrency()));
  for (std::thread& t : workers) t = std::thread(work);
  for (std::thread& t : workers) t.join();

  int both = 0, only_polling = 0, neither = 0;
  for (std::size_t i = 0; i < grid.size(); ++i) {
    const Outcome& o = outcomes[i];
    SCOPED_TRACE(grid[i]);
    EXPECT_TRUE(o.fixed == 0 || o.fixed == 1) << o.fixed;
    EXPECT_TRUE(o.polled == 0 || o.polled == 1) << o.polled;
    EXPECT_FALSE(o.fixed == 0 && o.polled != 0) << "remastered with the fixed wait, not by polling";
    if (o.fixed == 0 && o.polled == 0) {
      EXPECT_TRUE(o.same_eeprom);
    }
    // A board the fixed wait gave up on too soon is told to poll, and only
    // where polling remasters it.
    EXPECT_EQ(o.names_poll, o.fixed != 0 && o.polled == 0 && o.not_found);
    both += o.fixed == 0 && o.polled == 0;
    only_polling += o.fixed != 0 && o.polled == 0;
    neither += o.fixed != 0 && o.polled != 0;
  }
  std::printf("%zu settings: %d remastered both ways, %d only by polling, %d neither way\n", grid.size(), both,
              only_polling, neither);
  // Back after 7.1 to 9.7 s, at the first request: polling asks 2.7 s sooner.
  EXPECT_GT(only_polling, 0);
  EXPECT_GT(both, 0);
}

}  // namespace
