// Stage 5, the fixed wait and polling for the board's new enumeration, on
// the simulated board's own time: when the one request goes out, when the
// board is reconnected, and that an old enumeration still listed is never
// taken.
#include "stages/reenumeration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "boardchoice/port_pin.h"
#include "stages/board_stages.h"
#include "tests/support/console.h"
#include "tests/support/noting_clock.h"
#include "tests/support/sim_board.h"

namespace usb {
void PrintTo(const Enumeration& e, std::ostream* os) { *os << e.port << " #" << e.number; }
}  // namespace usb

namespace {

const std::vector<uint8_t> firmware(600, 0x5A);

TEST(Reenumeration, ReconnectsToWhatTheLoadedFirmwareBecame) {
  SimBoard sim("");
  sim.connect();
  std::vector<uint8_t> image = firmware;
  const uint8_t serial[] = {0x0A, 0x03, 'T', 0, 'E', 0, 'S', 0, 'T', 0};
  std::copy(std::begin(serial), std::end(serial), image.begin() + 200);
  capture_stdout();
  stage_ram_load(sim.board, image.data(), 600, "fw.bix");
  NotingClock clock;
  stage_reenumeration(sim.board, {Reconnect::wait, &clock}, {});
  EXPECT_EQ(captured_stdout(),
            "\nProgramming FX2 8051 RAM ... Done\n"
            "Reconnecting (10 seconds) ... " +
                instrument_found("TEST") + "\n");
  EXPECT_TRUE(sim.board.endpoints_present());
}

TEST(Reenumeration, SleepsThreeThenSevenSecondsAroundTheRequest) {
  std::vector<std::string> events;
  SimBoard sim("");
  sim.connect();
  const std::vector<uint8_t>& image = firmware;
  capture_stdout();
  stage_ram_load(sim.board, image.data(), 600, "fw.bix");
  NotingClock clock;
  clock.on_sleep = [&](unsigned ms) {
    events.push_back("sleep " + std::to_string(ms) + " after " + std::to_string(sim.trace().size()));
  };
  stage_reenumeration(sim.board, {Reconnect::wait, &clock}, {});
  captured_stdout();
  // Three requests of the download, then the renumerate request.
  EXPECT_EQ(events, (std::vector<std::string>{"sleep 3000 after 3", "sleep 7000 after 4"}));
}

// When, from the progress line, each re-enumerate request went out and
// the board was reconnected; and what the stage printed.
struct Timeline {
  std::vector<uint64_t> requests;
  uint64_t reconnected = 0;
  std::string out;
};

Timeline reconnect(USBDEVICE& board, sim::BoardModel& model, WaitClock& board_time, Reconnect mode) {
  capture_stdout();
  stage_ram_load(board, firmware.data(), static_cast<int32_t>(firmware.size()), "a.bix");
  captured_stdout();
  NotingClock clock(&board_time);
  Timeline t;
  const uint64_t start = clock.now_ms();
  model.on_trace([&](const sim::TraceEntry& e) {
    if (e.setup.bRequest == 0xD3) t.requests.push_back(clock.now_ms() - start);
  });
  capture_stdout();
  stage_reenumeration(board, {mode, &clock}, {});
  t.out = captured_stdout();
  t.reconnected = clock.now_ms() - start;
  return t;
}

// The firmware image has no serial string.
const std::string instrument = instrument_found("");
const std::string maker = maker_found();

struct Row {
  const char* name;
  const char* settings;
  std::vector<uint64_t> requests;  // ms after the line
  uint64_t reconnected;
  bool instrument;  // came back as the instrument, else the old enumeration is taken at the end
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.settings; }

const Row rows[] = {
    {"BackAtOnce", "wait=0", {300}, 300, true},
    {"BackAfter200ms", "wait=0,back_after=200", {300}, 500, true},
    {"BackAfter2900ms", "wait=0,back_after=2900", {300}, 3200, true},
    {"BackAfter9s", "wait=0,back_after=9000", {300}, 9300, true},
    {"BackAfter9700ms", "wait=0,back_after=9700", {300}, 10000, true},
    // Never asked again: at ten seconds the board is taken as it is, as the
    // fixed wait, whose one request it also ignores, takes it.
    {"RequestIgnored", "wait=0,ignore_renumerate=1", {300}, 10000, false},
    {"ComesBackAsTheMaker", "wait=0,after_load=oem", {300}, 300, false},
};

class Poll : public testing::TestWithParam<Row> {};

TEST_P(Poll, RequestsAndReconnectionOnTheBoardsTime) {
  const Row& row = GetParam();
  SimBoard sim(row.settings);
  sim.connect();
  Timeline t = reconnect(sim.board, sim.bus.board(0), sim.bus.clock(), Reconnect::poll);
  EXPECT_EQ(t.requests, row.requests);
  EXPECT_EQ(t.reconnected, row.reconnected);
  EXPECT_EQ(sim.board.endpoints_present(), row.instrument);
  EXPECT_EQ(t.out, "Reconnecting (10 seconds) ... " + std::string(row.instrument ? instrument : maker) + "\n");
}

TEST(Wait, RequestAtThreeSecondsReconnectionAtTen) {
  SimBoard sim("wait=0,back_after=6900");
  sim.connect();
  Timeline t = reconnect(sim.board, sim.bus.board(0), sim.bus.clock(), Reconnect::wait);
  EXPECT_EQ(t.requests, std::vector<uint64_t>{3000});
  EXPECT_EQ(t.reconnected, 10000u);
  EXPECT_EQ(t.out, "Reconnecting (10 seconds) ... " + std::string(instrument) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Boards, Poll, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(Poll, PinnedRunWaitsForItsOwnBoardOnly) {
  usb::PinnedBus bus(std::make_unique<sim::Simulation>(settings_of("wait=0,boards=3,back_after=700"), ""), "1-2");
  sim::Simulation& boards = static_cast<sim::Simulation&>(bus.inner());
  EXPECT_EQ(bus.enumerations(usb::GUID_OK), (std::vector<usb::Enumeration>{{"1-2", 0}}));
  EXPECT_FALSE(bus.opens(usb::GUID_OK, {"1-1", 0}));
  EXPECT_TRUE(bus.opens(usb::GUID_OK, {"1-2", 0}));
  USBDEVICE board(&bus);
  capture_stdout();
  connect_board(board);
  captured_stdout();
  Timeline t = reconnect(board, boards.board(1), boards.clock(), Reconnect::poll);
  EXPECT_EQ(t.requests, std::vector<uint64_t>{300});
  EXPECT_EQ(t.reconnected, 1000u);
  EXPECT_EQ(board.device->enumeration(), (usb::Enumeration{"1-2", 1}));
  EXPECT_TRUE(boards.board(0).trace().empty());
  EXPECT_TRUE(boards.board(2).trace().empty());
}

// A port on an enumeration that has left the bus: it opens, as libusb
// opens a device it still lists, and answers nothing.
class DeparturePort : public usb::Port {
 public:
  DeparturePort(const usb::USB_DEVICE_DESCRIPTOR& d, usb::Enumeration e) : descriptor_(d), enumeration_(e) {}
  usb::USB_DEVICE_DESCRIPTOR device_descriptor() const override { return descriptor_; }
  std::u16string serial_number() const override { return u""; }
  bool select_alt_setting(int) override { return false; }
  std::vector<usb::EndpointInfo> endpoints() const override { return {}; }
  bool reset() override { return false; }
  int control_transfer(const usb::SetupPacket&, uint8_t*, unsigned) override { return -1; }
  usb::Enumeration enumeration() const override { return enumeration_; }

 private:
  usb::USB_DEVICE_DESCRIPTOR descriptor_;
  usb::Enumeration enumeration_;
};

// The simulated boards as libusb sees them before udev has told of a
// departure: an enumeration that left stays listed, first, for `linger_ms`.
class LingeringBus : public usb::ForwardingBus {
 public:
  LingeringBus(sim::Simulation& boards, uint64_t linger_ms)
      : ForwardingBus(boards), boards_(boards), linger_ms_(linger_ms) {}

  std::unique_ptr<usb::Port> open(const usb::GUID& id, int number) override {
    std::vector<usb::Enumeration> lingering = still_listed(id);
    if (number < static_cast<int>(lingering.size()))
      return std::make_unique<DeparturePort>(descriptors_[key(id, lingering[number])], lingering[number]);
    return remember(id, boards_.open(id, number - static_cast<int>(lingering.size())));
  }
  std::unique_ptr<usb::Port> open_at(const usb::GUID& id, const std::string& port) override {
    return remember(id, boards_.open_at(id, port));
  }
  std::vector<usb::Enumeration> enumerations(const usb::GUID& id) override {
    std::vector<usb::Enumeration> all = still_listed(id);
    for (const usb::Enumeration& e : boards_.enumerations(id)) all.push_back(e);
    return all;
  }
  bool opens(const usb::GUID& id, const usb::Enumeration& which) override {
    std::vector<usb::Enumeration> lingering = still_listed(id);
    return std::find(lingering.begin(), lingering.end(), which) != lingering.end() || boards_.opens(id, which);
  }

 private:
  static std::string key(const usb::GUID& id, const usb::Enumeration& e) {
    return std::to_string(id.Data1) + " " + e.port + " " + std::to_string(e.number);
  }

  std::unique_ptr<usb::Port> remember(const usb::GUID& id, std::unique_ptr<usb::Port> port) {
    if (port) descriptors_[key(id, port->enumeration())] = port->device_descriptor();
    return port;
  }

  // Those seen before and gone from the bus less than linger_ms ago.
  std::vector<usb::Enumeration> still_listed(const usb::GUID& id) {
    const uint64_t now = boards_.clock().now_ms();
    const std::string of_id = std::to_string(id.Data1) + " ";
    std::vector<usb::Enumeration> present = boards_.enumerations(id), lingering;
    for (const usb::Enumeration& e : present) seen_[key(id, e)] = {e, std::nullopt};
    for (auto& [k, s] : seen_) {
      if (k.rfind(of_id, 0) != 0 || std::find(present.begin(), present.end(), s.enumeration) != present.end()) continue;
      if (!s.gone_at) s.gone_at = now;
      if (now - *s.gone_at < linger_ms_) lingering.push_back(s.enumeration);
    }
    return lingering;
  }

  struct Seen {
    usb::Enumeration enumeration;
    std::optional<uint64_t> gone_at;
  };
  sim::Simulation& boards_;
  uint64_t linger_ms_;
  std::map<std::string, Seen> seen_;
  std::map<std::string, usb::USB_DEVICE_DESCRIPTOR> descriptors_;
};

TEST(Poll, OldEnumerationStillListedIsNotTakenForTheNew) {
  // The maker's pair before and after: the old one would be opened first.
  sim::Simulation boards(settings_of("wait=0,after_load=oem"), "");
  LingeringBus bus(boards, 600);
  USBDEVICE board(&bus);
  capture_stdout();
  connect_board(board);
  captured_stdout();
  Timeline t = reconnect(board, boards.board(0), boards.clock(), Reconnect::poll);
  // Gone at 300 ms, listed until 900; not asked again, for the new one was there.
  EXPECT_EQ(t.requests, std::vector<uint64_t>{300});
  EXPECT_EQ(t.reconnected, 900u);
  EXPECT_EQ(board.device->enumeration(), (usb::Enumeration{"1-1", 1}));
  const std::vector<uint8_t> block(32, 0x11);
  EXPECT_TRUE(board.write_EEPROM(block.data(), 32, 0));
}

}  // namespace
