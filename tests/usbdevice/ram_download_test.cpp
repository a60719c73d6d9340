// The RAM download as the board sees it: the CPU held in reset, the image
// in chunks of 1024 bytes at their addresses, and the re-enumerate request.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/sim_board.h"

namespace {

std::vector<uint8_t> pattern(std::size_t n) {
  std::vector<uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

std::vector<std::string> expected_chunks(int length) {
  std::vector<std::string> lines;
  for (int offset = 0; offset < length; offset += 1024) {
    int n = length - offset < 1024 ? length - offset : 1024;
    char line[64];
    std::snprintf(line, sizeof line, "40 A0 %04X 0000 %04X %d", offset, n, n);
    lines.push_back(line);
  }
  return lines;
}

// One download of an image of `length` bytes: whether it succeeds, what it
// prints and the requests the board saw.
struct Download {
  const char* name;
  const char* settings;
  int length;
  bool ok;
  const char* printed;
  std::vector<std::string> requests;
};

const Download downloads[] = {
    {"WholeProgramMemory", "", 16384, true, "", expected_chunks(16384)},
    {"LastChunkIsShort", "", 1500, true, "", expected_chunks(1500)},
    {"OneChunk", "", 1024, true, "", expected_chunks(1024)},
    {"OneByte", "", 1, true, "", expected_chunks(1)},
    {"NothingToSend", "", 0, true, "", {}},
    {"NegativeLength", "", -5, true, "", {}},
    {"ImageOverProgramMemoryIsRefusedBeforeAnythingIsSent", "", 16385, false, "RAM image too large\n", {}},
    {"ChunkTakenInPartEndsTheDownload",
     "ram_accept=512",
     3000,
     false,
     "Incomplete RAM write (512 vs 1024)\n",
     {"40 A0 0000 0000 0400 512"}},
};

void PrintTo(const Download& d, std::ostream* os) { *os << d.name; }

class Write8051RAM : public testing::TestWithParam<Download> {};

TEST_P(Write8051RAM, GoesInChunksOf1024AtTheirAddresses) {
  const Download& d = GetParam();
  SimBoard sim(d.settings);
  sim.connect();
  std::vector<uint8_t> image = pattern(static_cast<std::size_t>(std::max(d.length, 1)));
  StdoutCapture capture;
  EXPECT_EQ(sim.board.write_8051_RAM(image.data(), d.length), d.ok);
  EXPECT_EQ(capture.text(), d.printed);
  EXPECT_EQ(sim.trace(), d.requests);
  if (d.ok && d.length > 0) {
    EXPECT_TRUE(std::equal(image.begin(), image.end(), sim.bus.board(0).program_memory().begin()));
  }
}

INSTANTIATE_TEST_SUITE_P(Images, Write8051RAM, testing::ValuesIn(downloads),
                         [](const testing::TestParamInfo<Download>& info) { return std::string(info.param.name); });

TEST(RamLoad, HoldAndReleaseCarryOneByteAndRenumerateNone) {
  SimBoard sim("");
  sim.connect();
  std::vector<uint8_t> image = pattern(100);
  sim.board.hold_8051_reset();
  EXPECT_EQ(sim.bus.board(0).cpucs(), 1);
  sim.board.write_8051_RAM(image.data(), 100);
  sim.board.release_8051_reset();
  EXPECT_EQ(sim.bus.board(0).cpucs(), 0);
  EXPECT_TRUE(sim.board.renumerate());
  EXPECT_EQ(sim.trace(), (std::vector<std::string>{"40 A0 E600 0000 0001 1", "40 A0 0000 0000 0064 100",
                                                   "40 A0 E600 0000 0001 1", "40 D3 0000 0000 0000 0"}));
}

// Each says whether its request went through: the board that re-enumerated
// is gone from under the device object opened before.
TEST(RamLoad, HoldReleaseAndRenumerateSayWhenTheRequestFailed) {
  SimBoard sim("");
  sim.connect();
  ASSERT_TRUE(sim.board.hold_8051_reset());
  std::vector<uint8_t> image = pattern(100);
  ASSERT_TRUE(sim.board.write_8051_RAM(image.data(), 100));
  ASSERT_TRUE(sim.board.release_8051_reset());
  ASSERT_TRUE(sim.board.renumerate());
  EXPECT_FALSE(sim.board.hold_8051_reset());
  EXPECT_FALSE(sim.board.release_8051_reset());
  EXPECT_FALSE(sim.board.renumerate());
}

}  // namespace
