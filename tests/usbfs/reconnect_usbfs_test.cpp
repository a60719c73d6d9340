// VELLAMOR_RECONNECT=poll over the command's real libusb layer, against
// boards behind emulated usbfs: a complete remaster against one with the
// fixed wait, boards that come back late, not at all, elsewhere, or only
// when asked again, and eight pinned runs side by side. Each run is held
// to the run with the fixed wait; how much sooner it ends, the benches
// measure.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "emulated_bus.h"
#include "tests/command/reenumeration_trace.h"
#include "tests/support/remaster_fixture.h"

namespace {

using usbfs::BoardSetup;
using usbfs::EmulatedBus;
using Clock = std::chrono::steady_clock;

const std::vector<std::string> args{"a.bix", "b.iic", "/ser=1"};

double seconds_since(Clock::time_point started) {
  return std::chrono::duration<double>(Clock::now() - started).count();
}

class PollOverUsbfs : public Remaster {
 protected:
  // The bound only ends a run that hangs; how soon polling is back is
  // measured by bench/station.sh and bench/vm_reconnect.sh, not here.
  CommandRun over_libusb(EmulatedBus& bus, std::vector<std::string> env,
                         const std::vector<std::string>& command_args = args) {
    const std::vector<std::string> bus_env = bus.environment();
    env.insert(env.end(), bus_env.begin(), bus_env.end());
    return run_vellamor(command_args, {.env = env,
                                       .folder = folder.path(),
                                       .bound = std::chrono::seconds(30),
                                       .spare_descriptors = bus.spare_descriptors()});
  }
};

const std::vector<std::string> poll{"VELLAMOR_RECONNECT=poll"};

TEST_F(PollOverUsbfs, CompleteRemasterAsWithTheFixedWait) {
  CommandRun fixed, polled;
  std::vector<std::string> fixed_requests, polled_requests;
  std::vector<uint8_t> fixed_eeprom, polled_eeprom;
  double fixed_s, polled_s;
  {
    EmulatedBus bus(std::vector<BoardSetup>(1));
    auto started = Clock::now();
    fixed = over_libusb(bus, {});
    fixed_s = seconds_since(started);
    fixed_requests = bus.requests(0);
    fixed_eeprom = bus.model(0).eeprom();
  }
  {
    EmulatedBus bus(std::vector<BoardSetup>(1));
    auto started = Clock::now();
    polled = over_libusb(bus, poll);
    polled_s = seconds_since(started);
    polled_requests = bus.requests(0);
    polled_eeprom = bus.model(0).eeprom();
    // Back from 0xD3 as a new device at the same port.
    EXPECT_EQ(bus.device_node(0), "/dev/bus/usb/001/003");
  }
  std::printf("remaster over usbfs: fixed wait %.2f s, polling %.2f s\n", fixed_s, polled_s);
  EXPECT_FALSE(polled.past_bound);
  EXPECT_EQ(fixed.status, 0);
  EXPECT_EQ(polled.status, 0);
  EXPECT_EQ(polled.out, fixed.out);
  EXPECT_EQ(polled.err, no_firmware_line());
  EXPECT_EQ(fixed.err, no_firmware_line());
  EXPECT_EQ(polled_requests, fixed_requests);
  EXPECT_EQ(polled_eeprom, eeprom_holding("1"));
  EXPECT_EQ(fixed_eeprom, eeprom_holding("1"));
}

struct Row {
  const char* name;
  BoardSetup board;
  const char* reference;  // settings of the simulated board whose run with the fixed wait this one must match
  int status;
};

std::ostream& operator<<(std::ostream& os, const Row& row) { return os << row.name; }

BoardSetup with(void (*set)(BoardSetup&)) {
  BoardSetup b;
  set(b);
  return b;
}

const Row rows[] = {
    {"BackAfter2900ms", with([](BoardSetup& b) { b.settings.back_after = 2900; }), "", 0},
    {"NeverBack", with([](BoardSetup& b) { b.settings.after_load = sim::AfterLoad::gone; }), "after_load=gone", 1},
    // Asked once, as the fixed wait asks: at ten seconds the old enumeration
    // is taken, as the fixed wait takes it.
    {"RequestIgnored", with([](BoardSetup& b) { b.settings.ignore_renumerate = 1; }), "ignore_renumerate=1", 0},
    // Not at the port it left: left alone until the ten seconds are over,
    // then found where the fixed wait finds it.
    {"BackAtAnotherPort", with([](BoardSetup& b) { b.comes_back_at = "1-2"; }), "", 0},
};

class PollRow : public PollOverUsbfs, public testing::WithParamInterface<Row> {};

TEST_P(PollRow, EndsAsTheFixedWaitOnTheSimulatedBoard) {
  const Row& row = GetParam();
  CommandRun fixed = on_simulated_board(row.reference, args);
  const std::vector<std::string> fixed_requests = trace();
  EmulatedBus bus({row.board});
  CommandRun r = over_libusb(bus, poll);
  EXPECT_FALSE(r.past_bound);
  EXPECT_EQ(r.status, row.status);
  EXPECT_EQ(fixed.status, row.status);
  EXPECT_EQ(r.out, fixed.out);
  EXPECT_EQ(r.err, fixed.err);
  const std::vector<std::string> requests = bus.requests(0);
  EXPECT_EQ(renumerate_requests(requests), 1);
  EXPECT_EQ(requests, fixed_requests);
  EXPECT_EQ(bus.model(0).eeprom(), row.status == 0 ? eeprom_holding("1") : new_board_eeprom());
}

INSTANTIATE_TEST_SUITE_P(Boards, PollRow, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST_F(PollOverUsbfs, EightPinnedRunsEachTakeTheirOwnBoardBack) {
  // Boards back at different times, one never, as it ignores the request,
  // on bus 4, which no other test uses; the port locks in the test's own
  // folder.
  std::vector<BoardSetup> boards(8);
  for (int b = 0; b < 8; ++b) {
    boards[static_cast<std::size_t>(b)].port = "4-" + std::to_string(b + 1);
    boards[static_cast<std::size_t>(b)].settings.back_after = 150 * b;
  }
  boards[3].settings.ignore_renumerate = 1;
  EmulatedBus bus(boards);
  std::vector<std::future<CommandRun>> runs;
  auto started = Clock::now();
  for (int b = 0; b < 8; ++b) {
    std::vector<std::string> env{"VELLAMOR_RECONNECT=poll", "VELLAMOR_PORT=" + bus.port(b),
                                 "VELLAMOR_LOCK_DIR=" + folder.path()};
    const std::vector<std::string> serial_args{"a.bix", "b.iic", "/ser=P" + std::to_string(b)};
    runs.push_back(
        std::async(std::launch::async, [this, &bus, env, serial_args] { return over_libusb(bus, env, serial_args); }));
  }
  std::vector<CommandRun> done;
  for (std::future<CommandRun>& r : runs) done.push_back(r.get());
  std::printf("eight pinned poll remasters over usbfs: %.2f s\n", seconds_since(started));

  for (int b = 0; b < 8; ++b) {
    SCOPED_TRACE(bus.port(b));
    const CommandRun& r = done[static_cast<std::size_t>(b)];
    EXPECT_FALSE(r.past_bound);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, no_firmware_line());
    const std::string serial = "P" + std::to_string(b);
    CommandRun fixed = on_simulated_board(b == 3 ? "ignore_renumerate=1" : "", {"a.bix", "b.iic", "/ser=" + serial});
    EXPECT_EQ(r.out, fixed.out);
    const std::vector<std::string> requests = bus.requests(b);
    EXPECT_EQ(renumerate_requests(requests), 1);
    EXPECT_EQ(requests, trace());
    EXPECT_EQ(bus.model(b).eeprom(), eeprom_holding(serial));
  }
}

}  // namespace
