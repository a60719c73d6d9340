// The boot EEPROM through the loaded firmware: blocks of 32 bytes, progress
// by the bytes the board reports, and every way a transfer can fail.
#include <gtest/gtest.h>

#include "sim_fixture.h"
#include "usbdevice/stages.h"

namespace {

std::vector<uint8_t> firmware() { return std::vector<uint8_t>(512, 0x5A); }

std::vector<uint8_t> bytes(std::size_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + seed);
  return b;
}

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

TEST(Eeprom, WholeEepromGoesIn256BlocksOf32) {
  SimBoard sim("");
  sim.boot_loaded_firmware(firmware());
  std::vector<uint8_t> image = bytes(8192, 3);
  ASSERT_TRUE(sim.board.write_EEPROM(image.data(), 8192, 0));
  std::vector<uint8_t> back(8192);
  ASSERT_TRUE(sim.board.read_EEPROM(back.data(), 8192, 0));
  EXPECT_EQ(back, image);
  EXPECT_EQ(sim.bus.board(0).eeprom(), image);
  std::vector<std::string> expected;
  for (int type : {0x40, 0xC0})
    for (int a = 0; a < 8192; a += 32) expected.push_back(request(type, a, 32, 32));
  EXPECT_EQ(eeprom_requests(sim), expected);
}

TEST(Eeprom, LastBlockIsShort) {
  SimBoard sim("");
  sim.boot_loaded_firmware(firmware());
  std::vector<uint8_t> image = bytes(100, 9);
  ASSERT_TRUE(sim.board.write_EEPROM(image.data(), 100, 0));
  EXPECT_EQ(eeprom_requests(sim), (std::vector<std::string>{request(0x40, 0, 32, 32), request(0x40, 32, 32, 32),
                                                             request(0x40, 64, 32, 32), request(0x40, 96, 4, 4)}));
}

TEST(Eeprom, BadParametersAreRefusedBeforeAnythingIsSent) {
  struct {
    int32_t length;
    uint32_t address;
  } cases[] = {{8193, 0}, {32, 16}, {32, 1}, {8193, 16}};
  for (const auto& c : cases) {
    SimBoard sim("");
    sim.boot_loaded_firmware(firmware());
    std::vector<uint8_t> buffer(8193);
    capture_stdout();
    EXPECT_FALSE(sim.board.write_EEPROM(buffer.data(), c.length, c.address));
    EXPECT_FALSE(sim.board.read_EEPROM(buffer.data(), c.length, c.address));
    EXPECT_EQ(captured_stdout(), "Bad EEPROM write parameters\nBad EEPROM read parameters\n");
    EXPECT_TRUE(eeprom_requests(sim).empty());
  }
}

TEST(Eeprom, NothingToMoveIsDone) {
  SimBoard sim("");
  sim.boot_loaded_firmware(firmware());
  uint8_t byte = 0;
  for (int32_t length : {0, -1}) {
    EXPECT_TRUE(sim.board.write_EEPROM(&byte, length, 0));
    EXPECT_TRUE(sim.board.read_EEPROM(&byte, length, 0));
  }
  EXPECT_TRUE(eeprom_requests(sim).empty());
}

TEST(Eeprom, ShortBlocksAreFollowedFromTheNextAddress) {
  SimBoard sim("eeprom_block=20");
  sim.boot_loaded_firmware(firmware());
  std::vector<uint8_t> image = bytes(70, 1);
  ASSERT_TRUE(sim.board.write_EEPROM(image.data(), 70, 0));
  std::vector<uint8_t> back(70);
  ASSERT_TRUE(sim.board.read_EEPROM(back.data(), 70, 0));
  EXPECT_EQ(back, image);
  EXPECT_EQ(eeprom_requests(sim),
            (std::vector<std::string>{request(0x40, 0, 32, 20), request(0x40, 20, 32, 20), request(0x40, 40, 30, 20),
                                      request(0x40, 60, 10, 10), request(0xC0, 0, 32, 20), request(0xC0, 20, 32, 20),
                                      request(0xC0, 40, 30, 20), request(0xC0, 60, 10, 10)}));
}

struct FailureCase {
  const char* settings;
  bool writing;
  std::string message;
  std::vector<std::string> requests;
};

TEST(Eeprom, FailuresEndTheTransferWithTheirMessage) {
  const FailureCase cases[] = {
      {"fail_write_at=40", true, "EEPROM write failure\n", {request(0x40, 0, 32, 32), request(0x40, 32, 32, -1)}},
      {"fail_read_at=0x20", false, "EEPROM read error\n", {request(0xC0, 0, 32, 32), request(0xC0, 32, 32, -1)}},
      // A block that moves nothing must not be asked for again and again.
      {"stall_read=1", false, "EEPROM read error\n", {request(0xC0, 0, 32, 0)}},
      {"eeprom_block=0", true, "EEPROM write failure\n", {request(0x40, 0, 32, 0)}},
      {"eeprom_block=0", false, "EEPROM read error\n", {request(0xC0, 0, 32, 0)}},
  };
  for (const FailureCase& c : cases) {
    SimBoard sim(c.settings);
    sim.boot_loaded_firmware(firmware());
    std::vector<uint8_t> buffer = bytes(100, 0);
    capture_stdout();
    bool ok = c.writing ? sim.board.write_EEPROM(buffer.data(), 100, 0) : sim.board.read_EEPROM(buffer.data(), 100, 0);
    EXPECT_FALSE(ok) << c.settings;
    EXPECT_EQ(captured_stdout(), c.message) << c.settings;
    EXPECT_EQ(eeprom_requests(sim), c.requests) << c.settings;
  }
}

TEST(Eeprom, UnservedWithoutLoadedFirmware) {
  SimBoard sim("start=instrument");
  sim.connect();
  uint8_t buffer[32];
  capture_stdout();
  EXPECT_FALSE(sim.board.read_EEPROM(buffer, 32, 0));
  EXPECT_EQ(captured_stdout(), "EEPROM read error\n");
}

TEST(Verification, ComparesOnlyTheImageButReadsTheWholeEeprom) {
  SimBoard sim("stuck_at=150");
  sim.boot_loaded_firmware(firmware());
  std::vector<uint8_t> image = bytes(200, 4);
  std::vector<uint8_t> readback(8192, 0xEE);
  ASSERT_TRUE(sim.board.write_EEPROM(image.data(), 200, 0));
  // Byte 150 reads back wrong: outside an image of 150 bytes, inside one of 151.
  EXPECT_EXIT_WITH_OUTPUT(stage_verification(sim.board, image.data(), 150, readback.data()), 0,
                          "^Verifying new EEPROM image \\.\\.\\. Remaster successful\\.\n\nNew device descriptor:\n");
  EXPECT_EXIT_WITH_OUTPUT(stage_verification(sim.board, image.data(), 151, readback.data()), 1,
                          testing::Eq("Verifying new EEPROM image ... \n\n*** ERROR: EEPROM verification failed! ***\a\n"));
}

TEST(EepromWrite, FailureNamesTheFileWithoutALineEnd) {
  SimBoard sim("fail_write_at=0");
  sim.boot_loaded_firmware(firmware());
  std::vector<uint8_t> image = bytes(100, 4);
  EXPECT_EXIT_WITH_OUTPUT(stage_eeprom_write(sim.board, image.data(), 100, "b%s.iic"), 1,
                          testing::Eq("Writing new EEPROM image b%s.iic ... EEPROM write failure\nCouldn't write b%s.iic to EEPROM"));
}

}  // namespace
