// A run pinned to one port: only the board there is ever counted, opened
// or sent a request, before and after it re-enumerates.
#include "boardchoice/port_pin.h"

#include <gtest/gtest.h>

#include "boardmodel/maker_eeprom.h"
#include "tests/support/console.h"
#include "tests/support/ports_listed.h"
#include "tests/support/sim_board.h"
#include "tests/support/temp_folder.h"

namespace {

TEST(PortName, LinuxNamesOfPortsOnly) {
  for (const char* good : {"1-1", "1-4.2", "3-1.2.3.4.5.6.7", "255-255", "12-10.1", "2-9.99"})
    EXPECT_TRUE(usb::is_port_name(good)) << good;
  for (const char* bad : {"",      "1",       "1-",     "-1",   "1-0",    "0-1",
                          "01-1",  "1-01",    "1-1.",   "1-.1", "1-1..2", "1-1.2.3.4.5.6.7.8",
                          "256-1", "1-256",   "1000-1", "a-1",  "1-b",    " 1-1",
                          "1-1 ",  "1-1:1.0", "usb1",   "1_1",  "1-4/2",  "+1-1",
                          "1--1"})
    EXPECT_FALSE(usb::is_port_name(bad)) << "[" << bad << "]";
  // A name and more behind a zero byte, as an environment value cannot be
  // but a caller's text can.
  EXPECT_FALSE(usb::is_port_name(std::string_view("1-1\0junk", 8)));
}

struct PinnedBoards {
  explicit PinnedBoards(const char* settings, const char* port)
      : bus(std::make_unique<sim::Simulation>(settings_of(settings), ""), port), board(&bus) {}
  sim::Simulation& boards() { return static_cast<sim::Simulation&>(bus.inner()); }

  usb::PinnedBus bus;
  USBDEVICE board;
};

TEST(PortPin, SimulatedBoardsStandAtOnePortEach) {
  sim::Simulation bus(settings_of("boards=3"), "");
  EXPECT_EQ(ports_listed(bus, usb::GUID_OK), (std::vector<std::string>{"1-1", "1-2", "1-3"}));
  EXPECT_EQ(ports_listed(bus, usb::GUID_MORVANE_6120B), std::vector<std::string>{});
  EXPECT_EQ(bus.open_at(usb::GUID_OK, "1-4"), nullptr);
  EXPECT_EQ(bus.open_at(usb::GUID_MORVANE_6120B, "1-2"), nullptr);
  ASSERT_NE(bus.open_at(usb::GUID_OK, "1-3"), nullptr);
}

TEST(PortPin, OnlyTheBoardAtThePortIsTouchedThroughItsReenumeration) {
  PinnedBoards run("boards=3", "1-2");
  EXPECT_EQ(run.bus.device_count(usb::GUID_OK), 1);
  EXPECT_EQ(ports_listed(run.bus, usb::GUID_OK), std::vector<std::string>{"1-2"});
  EXPECT_EQ(run.bus.open(usb::GUID_OK, 1), nullptr);
  EXPECT_EQ(run.bus.open_at(usb::GUID_OK, "1-1"), nullptr);

  capture_stdout();
  connect_board(run.board);
  const std::vector<uint8_t> firmware(512, 0x5A);
  run.board.hold_8051_reset();
  EXPECT_TRUE(run.board.write_8051_RAM(firmware.data(), static_cast<int32_t>(firmware.size())));
  run.board.release_8051_reset();
  run.board.renumerate();
  disconnect_board(run.board);
  connect_board(run.board, Connection::after_renumerate);
  const std::vector<uint8_t> image(700, 0x33);
  EXPECT_TRUE(run.board.write_EEPROM(image.data(), static_cast<int32_t>(image.size()), 0));
  const std::string out = captured_stdout();
  // Board 1 came back as the instrument at its own port and was found there.
  EXPECT_NE(out.find("Connected to Morvane"), std::string::npos) << out;
  EXPECT_EQ(ports_listed(run.bus, usb::GUID_MORVANE_6120B), std::vector<std::string>{"1-2"});

  sim::Simulation& boards = run.boards();
  EXPECT_TRUE(boards.board(0).trace().empty());
  EXPECT_FALSE(boards.board(1).trace().empty());
  EXPECT_TRUE(boards.board(2).trace().empty());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), boards.board(1).eeprom().begin()));
  for (int other : {0, 2}) EXPECT_EQ(boards.board(other).eeprom(), sim::maker_eeprom(settings_of("boards=3")));
  // The others still stand where they were, unchanged.
  EXPECT_EQ(ports_listed(boards, usb::GUID_OK), (std::vector<std::string>{"1-1", "1-3"}));
}

// A board whose EEPROM holds no boot image presents the bare chip. Only a
// run pinned to its port and told to take it sees it under the maker's
// identifier; under its own it is listed, never opened by connect_board.
TEST(PortPin, TheBareChipStandsForTheMakersBoardOnlyAtThePortThatTakesIt) {
  TempFolder state;
  const std::vector<uint8_t> erased(8192, 0xFF);
  state.write("eeprom.bin", erased);
  state.write("eeprom-1-2.bin", erased);
  for (bool takes : {true, false}) {
    SCOPED_TRACE(takes ? "takes it" : "refuses it");
    usb::PinnedBus bus(std::make_unique<sim::Simulation>(settings_of("boards=3"), state.path()), "1-2", takes);
    auto& boards = static_cast<sim::Simulation&>(bus.inner());
    EXPECT_EQ(ports_listed(boards, usb::GUID_OK), std::vector<std::string>{"1-3"});
    EXPECT_EQ(ports_listed(boards, usb::GUID_BARE_CHIP), (std::vector<std::string>{"1-1", "1-2"}));

    EXPECT_EQ(ports_listed(bus, usb::GUID_OK), takes ? std::vector<std::string>{"1-2"} : std::vector<std::string>{});
    EXPECT_EQ(ports_listed(bus, usb::GUID_BARE_CHIP), std::vector<std::string>{"1-2"});
    EXPECT_EQ(ports_listed(bus, usb::GUID_MORVANE_6120B), std::vector<std::string>{});
    const usb::Enumeration chip = bus.enumerations(usb::GUID_BARE_CHIP).at(0);
    EXPECT_EQ(bus.opens(usb::GUID_OK, chip), takes);
    EXPECT_EQ(bus.open(usb::GUID_OK, 0) != nullptr, takes);
    EXPECT_EQ(bus.open_at(usb::GUID_OK, "1-1"), nullptr);
    EXPECT_EQ(bus.open(usb::GUID_OK, 1), nullptr);
  }
}

TEST(PortPin, NoBoardAtThePortIsNotFound) {
  PinnedBoards run("boards=3,start=instrument", "1-4");
  EXPECT_EQ(run.bus.device_count(usb::GUID_MORVANE_6120B), 0);
  // The death test shows standard error too: the next steps follow.
  EXPECT_EXIT_WITH_OUTPUT(connect_board(run.board), 1, testing::Eq(no_board_found() + no_simulated_board_line("1-4")));
}

TEST(PortPin, OneInstrumentAmongSeveralIsTheOnlyOneCounted) {
  // Unpinned, three instruments end the run; pinned, the one is connected.
  PinnedBoards run("boards=3,start=instrument", "1-3");
  capture_stdout();
  connect_board(run.board);
  EXPECT_EQ(captured_stdout(), instrument_found("SIM00001"));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(run.boards().board(i).trace().empty()) << i;
}

}  // namespace
