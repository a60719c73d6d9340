// Over the command's real libusb layer: the board loaded leaves the bus and
// a finished board is plugged in at its port while it is away, as on a busy
// station. Both ways of waiting, pinned or not: nothing is written to the
// finished board, and the run ends with status 1 and what it found.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "boardmodel/maker_eeprom.h"
#include "emulated_bus.h"
#include "tests/support/console.h"
#include "tests/support/remaster_fixture.h"
#include "tests/support/sim_settings.h"

namespace {

using usbfs::BoardSetup;
using usbfs::EmulatedBus;

struct Row {
  const char* name;
  std::vector<std::string> env;
};

std::ostream& operator<<(std::ostream& os, const Row& row) { return os << row.name; }

const Row rows[] = {
    {"FixedWait", {}},
    {"FixedWaitPinned", {"VELLAMOR_PORT=1-1"}},
    {"Polling", {"VELLAMOR_RECONNECT=poll"}},
    {"PollingPinned", {"VELLAMOR_RECONNECT=poll", "VELLAMOR_PORT=1-1"}},
};

class WrongBoardOverUsbfs : public Remaster, public testing::WithParamInterface<Row> {};

TEST_P(WrongBoardOverUsbfs, PluggedInWhileTheLoadedOneIsAway) {
  BoardSetup loaded;
  loaded.settings.after_load = sim::AfterLoad::gone;
  BoardSetup finished;
  finished.port = "1-2";
  finished.eeprom = sim::finished_eeprom(settings_of("serial=FINISHED"));
  EmulatedBus bus({loaded, finished});
  // Not on the bus until the loaded board has left it.
  bus.unplug(1);
  const std::vector<uint8_t> finished_eeprom = bus.model(1).eeprom();

  std::vector<std::string> env = GetParam().env;
  const std::vector<std::string> bus_env = bus.environment();
  env.insert(env.end(), bus_env.begin(), bus_env.end());
  std::future<CommandRun> run = std::async(std::launch::async, [&] {
    return run_vellamor({"a.bix", "b.iic", "/ser=NEWSER"},
                        {.env = env, .folder = folder.path(), .bound = std::chrono::seconds(30)});
  });
  // The loaded board's node goes as it takes the re-enumerate request.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (bus.requests(0).empty() || !bus.device_node(0).empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the loaded board never left";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  bus.plug(1, "1-1");
  CommandRun r = run.get();

  EXPECT_FALSE(r.past_bound);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, no_firmware_line() + wrong_board_line("16d0:05b4 with serial FINISHED at port 1-1",
                                                         "serial NEWSER, loaded at port 1-1"));
  EXPECT_NE(r.out.find("Reconnecting (10 seconds) ... " + instrument_found("FINISHED") + "\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Writing new EEPROM image"), std::string::npos);
  EXPECT_TRUE(bus.requests(1).empty()) << "a request reached the finished board";
  EXPECT_EQ(bus.model(1).eeprom(), finished_eeprom);
}

INSTANTIATE_TEST_SUITE_P(Runs, WrongBoardOverUsbfs, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
