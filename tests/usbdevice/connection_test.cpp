// Finding the board: which identifier answers, how many boards there are,
// and what the connection report and the descriptor dump show.
#include <gtest/gtest.h>

#include "sim_fixture.h"
#include "tests/no_board.h"

namespace {

const std::string none_under_instrument =
    "USBDEVICE::connect(): 0 device(s) found\n"
    "Couldn't open GUID_MORVANE_6120B, trying GUID_OK\n";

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
    testing::internal::CaptureStdout();
    connect_board(sim.board);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
    EXPECT_TRUE(sim.board.oem_firmware_present());
  } else {
    EXPECT_EXIT_WITH_OUTPUT(connect_board(sim.board), c.status, testing::Eq(c.output));
  }
}

const std::string serial40 = "S123456789012345678901234567890123456789";

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectBoard,
    testing::Values(
        ConnectCase{"NoBoard", "boards=0",
                    no_board_found + no_simulated_board_line(),
                    1},
        ConnectCase{"OneInstrument", "start=instrument",
                    "USBDEVICE::connect(): 1 device(s) found\nConnected to Morvane, serial #SIM00001\n", -1},
        ConnectCase{"MakersFirmwareFewEndpoints", "endpoints=2",
                    none_under_instrument + "USBDEVICE::connect(): 1 device(s) found\n"
                        "Morvane 6120B endpoints not found, looking for OEM firmware\nOEM firmware found\n",
                    -1},
        ConnectCase{"MakersFirmwareThreeEndpoints", "endpoints=3",
                    none_under_instrument + "USBDEVICE::connect(): 1 device(s) found\n", -1},
        ConnectCase{"TwoInstruments", "boards=2,start=instrument",
                    "USBDEVICE::connect(): 2 device(s) found\nError: Must disconnect all non-target devices first\n", 1},
        ConnectCase{"TwoMakersBoards", "boards=2",
                    none_under_instrument + "USBDEVICE::connect(): 2 device(s) found\n"
                        "Morvane 6120B endpoints not found, looking for OEM firmware\nOEM firmware found\n",
                    -1},
        ConnectCase{"SerialWithSpace", "start=instrument,serial=AB 12",
                    "USBDEVICE::connect(): 1 device(s) found\nConnected to Morvane, serial #AB\n", -1},
        ConnectCase{"SerialOf40", "start=instrument,serial=" + serial40,
                    "USBDEVICE::connect(): 1 device(s) found\nConnected to Morvane, serial #" + serial40.substr(0, 31) + "\n",
                    -1},
        ConnectCase{"NoSerialString", "start=instrument,iserial=0",
                    "USBDEVICE::connect(): 1 device(s) found\nConnected to Morvane, serial #\n", -1}),
    [](const testing::TestParamInfo<ConnectCase>& info) { return std::string(info.param.name); });

std::string instrument_dump(const std::string& serial_line) {
  return "   bLength = 0x12\n"
         "   bDescriptorType = 0x1\n"
         "   bcdUSB = 0x200\n"
         "   bDeviceClass = 0xFF\n"
         "   bDeviceSubClass = 0xFF\n"
         "   bDeviceProtocol = 0xFF\n"
         "   bMaxPacketSize = 0x40\n"
         "   idVendor = 0x16D0\n"
         "   idProduct = 0x5B4\n"
         "   bcdDevice = 0x100\n"
         "   iManufacturer = 0x1\n"
         "   iProduct = 0x2\n"
         "   iSerialNumber = " +
         serial_line +
         "\n"
         "   bNumConfigurations = 0x1\n";
}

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
    testing::internal::CaptureStdout();
    print_device_descriptor(sim.board);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), instrument_dump(c.serial_line)) << c.settings;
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
      {"\x1b[2J\x9b" "1\xE9\x7F\xA0 \a", "?[2J?1\xE9?\xA0", "?[2J?1\xE9?\xA0 ?"},
      // The connection line keeps 31 characters, the dump all 254.
      {every, every_shown.substr(0, 31), every_shown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    sim::Settings settings = settings_of("start=instrument");
    settings.serial = c.serial;
    SimBoard sim(settings);
    testing::internal::CaptureStdout();
    connect_board(sim.board);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "USBDEVICE::connect(): 1 device(s) found\nConnected to Morvane, serial #" + c.line + "\n");
    testing::internal::CaptureStdout();
    print_device_descriptor(sim.board);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), instrument_dump("0x3 (" + c.dump + ")"));
  }
}

TEST(Usbdevice, SecondConnectKeepsTheFirstDeviceObjectSilently) {
  SimBoard sim("start=instrument");
  sim.connect();
  DriverDevice* first = sim.board.device;
  testing::internal::CaptureStdout();
  sim.board.connect(usb::GUID_OK);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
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
  testing::internal::CaptureStdout();
  sim.board.connect(usb::GUID_OK);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "USBDEVICE::connect(): 0 device(s) found\n");
  ASSERT_NE(sim.board.device, nullptr);
  EXPECT_FALSE(sim.board.device->is_open());
  EXPECT_FALSE(sim.board.oem_firmware_present());
}

TEST(Usbdevice, MessageKeepsItsFirst511Characters) {
  USBDEVICE board;
  const std::string text(600, 'm');
  testing::internal::CaptureStdout();
  board.message(4, "%s", text.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), text.substr(0, 511) + "\n");
  EXPECT_EQ(board.message_text[511], 0);
}

}  // namespace
