// Finding the board: which identifier answers, how many boards there are,
// and what the connection report and the descriptor dump show.
#include <gtest/gtest.h>

#include "tests/support/console.h"
#include "tests/support/sim_board.h"
#include "tests/support/sim_settings.h"
#include "tests/support/stdout_capture.h"

namespace {

struct ConnectCase {
  const char* name;
  std::string settings;
  std::string output;
  int status;  // -1: connect_board returns
};

void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }

class ConnectBoard : public testing::TestWithParam<ConnectCase> {};

TEST_P(ConnectBoard, ReportsAndDecides) {
  const ConnectCase& c = GetParam();
  SimBoard sim(c.settings.c_str());
  if (c.status < 0) {
    StdoutCapture capture;
    connect_board(sim.board);
    EXPECT_EQ(capture.text(), c.output);
    EXPECT_TRUE(sim.board.oem_firmware_present());
  } else {
    EXPECT_EXIT_WITH_OUTPUT(connect_board(sim.board), c.status, testing::Eq(c.output));
  }
}

const std::string serial40 = "S123456789012345678901234567890123456789";

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectBoard,
    testing::Values(ConnectCase{"NoBoard", "boards=0", no_board_found() + no_simulated_board_line(), 1},
                    ConnectCase{"OneInstrument", "start=instrument", instrument_found("SIM00001"), -1},
                    ConnectCase{"MakersFirmwareFewEndpoints", "endpoints=2", maker_found(), -1},
                    ConnectCase{"MakersFirmwareThreeEndpoints", "endpoints=3", maker_with_endpoints(), -1},
                    ConnectCase{"TwoInstruments", "boards=2,start=instrument", devices_found(2) + must_disconnect, 1},
                    ConnectCase{"TwoMakersBoards", "boards=2", maker_found(2), -1},
                    ConnectCase{"SerialWithSpace", "start=instrument,serial=AB 12", instrument_found("AB"), -1},
                    ConnectCase{"SerialOf40", "start=instrument,serial=" + serial40,
                                instrument_found(serial40.substr(0, 31)), -1},
                    ConnectCase{"NoSerialString", "start=instrument,iserial=0", instrument_found(""), -1}),
    [](const testing::TestParamInfo<ConnectCase>& info) { return std::string(info.param.name); });

TEST(DeviceDescriptor, SerialTextIsWholeStringOrNone) {
  struct {
    std::string settings;
    std::string serial_line;
  } cases[] = {
      {"start=instrument,serial=AB 12", "0x3 (AB 12)"},
      {"start=instrument,serial=" + serial40, "0x3 (" + serial40 + ")"},
      {"start=instrument,serial=", "0x3 ()"},
      {"start=instrument,iserial=0", "0x0 (None)"},
  };
  for (const auto& c : cases) {
    SimBoard sim(c.settings.c_str());
    sim.connect();
    capture_stdout();
    print_device_descriptor(sim.board);
    EXPECT_EQ(captured_stdout(), instrument_dump(c.serial_line)) << c.settings;
  }
}

// What a device says goes to the terminal without its control characters:
// C0, DEL and C1 become '?', every other byte stays as it came.
TEST(DeviceText, ControlCharactersReachTheTerminalAsQuestionMarks) {
  std::string every, every_shown;  // each byte but the terminator and the blank
  for (int b = 1; b <= 0xFF; ++b) {
    if (b == ' ') continue;
    every += static_cast<char>(b);
    every_shown += b < 0x20 || b == 0x7F || (b >= 0x80 && b <= 0x9F) ? '?' : static_cast<char>(b);
  }
  const struct {
    std::string serial, line, dump;
  } cases[] = {
      {"\x1b[2J\x9b"
       "1\xE9\x7F\xA0 \a",
       "?[2J?1\xE9?\xA0", "?[2J?1\xE9?\xA0 ?"},
      // The connection line keeps 31 characters, the dump all 254.
      {every, every_shown.substr(0, 31), every_shown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    sim::Settings settings = settings_of("start=instrument");
    settings.serial = c.serial;
    SimBoard sim(settings);
    capture_stdout();
    connect_board(sim.board);
    EXPECT_EQ(captured_stdout(), instrument_found(c.line));
    capture_stdout();
    print_device_descriptor(sim.board);
    EXPECT_EQ(captured_stdout(), instrument_dump("0x3 (" + c.dump + ")"));
  }
}

TEST(Usbdevice, SecondConnectKeepsTheFirstDeviceObjectSilently) {
  SimBoard sim("start=instrument");
  sim.connect();
  DriverDevice* first = sim.board.device;
  capture_stdout();
  sim.board.connect(usb::GUID_OK);
  EXPECT_EQ(captured_stdout(), "");
  EXPECT_EQ(sim.board.device, first);
}

TEST(Usbdevice, WithoutConnectionNothingIsPresent) {
  SimBoard sim("start=instrument");
  EXPECT_EQ(sim.board.device_count(), 0);
  EXPECT_FALSE(sim.board.endpoints_present());
  EXPECT_FALSE(sim.board.oem_firmware_present());
  sim.board.reset_port();  // no device: nothing happens
  sim.board.disconnect();
  EXPECT_EQ(sim.board.device, nullptr);
}

TEST(Usbdevice, ConnectWithNoBoardIsNotOpenAndSaysZero) {
  SimBoard sim("boards=0");
  capture_stdout();
  sim.board.connect(usb::GUID_OK);
  EXPECT_EQ(captured_stdout(), devices_found(0));
  ASSERT_NE(sim.board.device, nullptr);
  EXPECT_FALSE(sim.board.device->is_open());
  EXPECT_FALSE(sim.board.oem_firmware_present());
}

TEST(Usbdevice, MessageKeepsItsFirst511Characters) {
  USBDEVICE board;
  const std::string text(600, 'm');
  capture_stdout();
  board.message(4, "%s", text.c_str());
  EXPECT_EQ(captured_stdout(), text.substr(0, 511) + "\n");
  EXPECT_EQ(board.message_text[511], 0);
}

}  // namespace
