// The boot EEPROM through the loaded firmware: blocks of 32 bytes, progress
// by the bytes the board reports, and every way a transfer can fail.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/console.h"
#include "tests/support/sim_board.h"

namespace {

// The EEPROM requests the board saw, without those of the RAM download.
std::vector<std::string> eeprom_requests(SimBoard& sim) {
  std::vector<std::string> lines;
  for (const std::string& line : sim.trace())
    if (line.compare(3, 2, "D9") == 0) lines.push_back(line);
  return lines;
}

std::string request(int type, int address, int n, int moved) {
  char line[64];
  std::snprintf(line, sizeof line, "%02X D9 %04X %04X %04X %d", type, address, n, n, moved);
  return line;
}

// `n` requests of one direction from `from`, each of `length` bytes moving `moved`.
std::vector<std::string> blocks(int type, int from, int n, int length, int moved) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) lines.push_back(request(type, from + i * length, length, moved));
  return lines;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One transfer of an image from address 0, what it prints, and the requests
// the board saw. Blocks of 32 bytes, progress by the bytes the board reports.
struct Transfer {
  const char* name;
  const char* settings;
  int size;
  enum Steps { write, read, write_then_read } steps;
  bool ok;              // each step succeeds
  std::string printed;  // on standard output
  std::vector<std::string> requests;
};

const Transfer transfers[] = {
    {"WholeEepromIn256BlocksOf32", "", 8192, Transfer::write_then_read, true, "",
     blocks(0x40, 0, 256, 32, 32) + blocks(0xC0, 0, 256, 32, 32)},
    {"LastBlockIsShort", "", 100, Transfer::write, true, "", blocks(0x40, 0, 3, 32, 32) + blocks(0x40, 96, 1, 4, 4)},
    {"ShortBlocksAreFollowedFromTheNextAddress",
     "eeprom_block=20",
     70,
     Transfer::write_then_read,
     true,
     "",
     {request(0x40, 0, 32, 20), request(0x40, 20, 32, 20), request(0x40, 40, 30, 20), request(0x40, 60, 10, 10),
      request(0xC0, 0, 32, 20), request(0xC0, 20, 32, 20), request(0xC0, 40, 30, 20), request(0xC0, 60, 10, 10)}},
    {"WriteFault",
     "fail_write_at=40",
     100,
     Transfer::write,
     false,
     eeprom_write_failure,
     {request(0x40, 0, 32, 32), request(0x40, 32, 32, -1)}},
    {"ReadFault",
     "fail_read_at=0x20",
     100,
     Transfer::read,
     false,
     eeprom_read_error,
     {request(0xC0, 0, 32, 32), request(0xC0, 32, 32, -1)}},
    // A block that moves nothing must not be asked for again and again.
    {"StalledRead", "stall_read=1", 100, Transfer::read, false, eeprom_read_error, {request(0xC0, 0, 32, 0)}},
    {"WriteMovesNothing",
     "eeprom_block=0",
     100,
     Transfer::write,
     false,
     eeprom_write_failure,
     {request(0x40, 0, 32, 0)}},
    {"ReadMovesNothing", "eeprom_block=0", 100, Transfer::read, false, eeprom_read_error, {request(0xC0, 0, 32, 0)}},
};

void PrintTo(const Transfer& t, std::ostream* os) { *os << t.name; }

class EepromTransfer : public testing::TestWithParam<Transfer> {};

TEST_P(EepromTransfer, MovesItsBlocksAndEndsAsTheBoardSays) {
  const Transfer& t = GetParam();
  SimBoard sim(t.settings);
  sim.boot_loaded_firmware(loadable_firmware());
  const std::vector<uint8_t> image = varied_bytes(static_cast<std::size_t>(t.size), 3);
  std::vector<uint8_t> back(image.size());
  StdoutCapture capture;
  if (t.steps != Transfer::read) {
    EXPECT_EQ(sim.board.write_EEPROM(image.data(), t.size, 0), t.ok) << "write";
  }
  if (t.steps != Transfer::write) {
    EXPECT_EQ(sim.board.read_EEPROM(back.data(), t.size, 0), t.ok) << "read";
  }
  EXPECT_EQ(capture.text(), t.printed);
  EXPECT_EQ(eeprom_requests(sim), t.requests);
  if (t.ok) {
    const std::vector<uint8_t>& held = sim.bus.board(0).eeprom();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), held.begin())) << "the EEPROM holds the image";
    if (t.steps == Transfer::write_then_read) {
      EXPECT_EQ(back, image);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, EepromTransfer, testing::ValuesIn(transfers),
                         [](const testing::TestParamInfo<Transfer>& info) { return std::string(info.param.name); });

// An image written header last, what it prints, the requests the board
// saw and what its EEPROM holds after them: byte 0 erased once the first
// request went through, the image from 32 up to `body_to`, and the first
// block only when the last request did.
struct HeaderLast {
  const char* name;
  const char* settings;
  int size;
  bool ok;
  std::string printed;
  std::vector<std::string> requests;
  bool erased;
  int body_to;
  bool first_block;
};

const std::string clearing = request(0x40, 0, 1, 1);

const HeaderLast header_last[] = {
    {"WholeEeprom", "", 8192, true, "",
     std::vector{clearing} + blocks(0x40, 32, 255, 32, 32) + blocks(0x40, 0, 1, 32, 32), true, 8192, true},
    {"ShortLastBlock",
     "",
     100,
     true,
     "",
     {clearing, request(0x40, 32, 32, 32), request(0x40, 64, 32, 32), request(0x40, 96, 4, 4),
      request(0x40, 0, 32, 32)},
     true,
     100,
     true},
    {"BodyShorterThanABlock",
     "",
     40,
     true,
     "",
     {clearing, request(0x40, 32, 8, 8), request(0x40, 0, 32, 32)},
     true,
     40,
     true},
    {"OneBlockAndNoBody", "", 32, true, "", {clearing, request(0x40, 0, 32, 32)}, true, 32, true},
    {"ShorterThanOneBlock", "", 20, true, "", {clearing, request(0x40, 0, 20, 20)}, true, 32, true},
    // The rest of a block taken partly stays inside that block: the body
    // never reaches back into the first block, nor the first into the body.
    {"ShortBlocksTakenPartly",
     "eeprom_block=20",
     70,
     true,
     "",
     {clearing, request(0x40, 32, 32, 20), request(0x40, 52, 18, 18), request(0x40, 0, 32, 20),
      request(0x40, 20, 12, 12)},
     true,
     70,
     true},
    {"ClearingFails", "fail_write_at=0", 100, false, eeprom_write_failure, {request(0x40, 0, 1, -1)}, false, 32, false},
    {"ClearingMovesNothing",
     "eeprom_block=0",
     100,
     false,
     eeprom_write_failure,
     {request(0x40, 0, 1, 0)},
     false,
     32,
     false},
    {"BodyFails",
     "fail_write_at=70",
     100,
     false,
     eeprom_write_failure,
     {clearing, request(0x40, 32, 32, 32), request(0x40, 64, 32, -1)},
     true,
     64,
     false},
    {"FirstBlockFails",
     "fail_write_at=1",
     100,
     false,
     eeprom_write_failure,
     {clearing, request(0x40, 32, 32, 32), request(0x40, 64, 32, 32), request(0x40, 96, 4, 4),
      request(0x40, 0, 32, -1)},
     true,
     100,
     false},
};

void PrintTo(const HeaderLast& t, std::ostream* os) { *os << t.name; }

class EepromHeaderLast : public testing::TestWithParam<HeaderLast> {};

TEST_P(EepromHeaderLast, LeavesNoHalfImageTheChipWouldBoot) {
  const HeaderLast& t = GetParam();
  SimBoard sim(t.settings);
  sim.boot_loaded_firmware(loadable_firmware());
  const std::vector<uint8_t> before = sim.bus.board(0).eeprom();
  const std::vector<uint8_t> image = varied_bytes(static_cast<std::size_t>(t.size), 9);
  StdoutCapture capture;
  EXPECT_EQ(sim.board.write_EEPROM_header_last(image.data(), t.size), t.ok);
  EXPECT_EQ(capture.text(), t.printed);
  EXPECT_EQ(eeprom_requests(sim), t.requests);

  std::vector<uint8_t> expected = before;
  if (t.erased) expected[0] = 0xFF;
  for (int i = 32; i < t.body_to && i < t.size; ++i) expected[i] = image[i];
  if (t.first_block) std::copy_n(image.begin(), std::min(t.size, 32), expected.begin());
  EXPECT_EQ(sim.bus.board(0).eeprom(), expected);
}

INSTANTIATE_TEST_SUITE_P(Order, EepromHeaderLast, testing::ValuesIn(header_last),
                         [](const testing::TestParamInfo<HeaderLast>& info) { return std::string(info.param.name); });

TEST(Eeprom, BadParametersAreRefusedBeforeAnythingIsSent) {
  struct {
    int32_t length;
    uint32_t address;
  } cases[] = {{8193, 0}, {32, 16}, {32, 1}, {8193, 16}};
  for (const auto& c : cases) {
    SimBoard sim("");
    sim.boot_loaded_firmware(loadable_firmware());
    std::vector<uint8_t> buffer(8193);
    capture_stdout();
    EXPECT_FALSE(sim.board.write_EEPROM(buffer.data(), c.length, c.address));
    EXPECT_FALSE(sim.board.read_EEPROM(buffer.data(), c.length, c.address));
    if (c.address == 0) {
      EXPECT_FALSE(sim.board.write_EEPROM_header_last(buffer.data(), c.length));
    }
    EXPECT_EQ(captured_stdout(), std::string("Bad EEPROM write parameters\nBad EEPROM read parameters\n") +
                                     (c.address == 0 ? "Bad EEPROM write parameters\n" : ""));
    EXPECT_TRUE(eeprom_requests(sim).empty());
  }
}

TEST(Eeprom, NothingToMoveIsDone) {
  SimBoard sim("");
  sim.boot_loaded_firmware(loadable_firmware());
  uint8_t byte = 0;
  for (int32_t length : {0, -1}) {
    EXPECT_TRUE(sim.board.write_EEPROM(&byte, length, 0));
    EXPECT_TRUE(sim.board.read_EEPROM(&byte, length, 0));
    EXPECT_TRUE(sim.board.write_EEPROM_header_last(&byte, length));
  }
  EXPECT_TRUE(eeprom_requests(sim).empty());
}

TEST(Eeprom, UnservedWithoutLoadedFirmware) {
  SimBoard sim("start=instrument");
  sim.connect();
  uint8_t buffer[32];
  capture_stdout();
  EXPECT_FALSE(sim.board.read_EEPROM(buffer, 32, 0));
  EXPECT_EQ(captured_stdout(), eeprom_read_error);
}

}  // namespace
