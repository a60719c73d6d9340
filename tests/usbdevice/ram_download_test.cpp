// The RAM download as the board sees it: the CPU held in reset, the image
// in chunks of 1024 bytes at their addresses, and the re-enumeration.
#include <gtest/gtest.h>

#include <algorithm>

#include "noting_clock.h"
#include "sim_fixture.h"
#include "tests/support/console.h"
#include "usbdevice/stages.h"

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

TEST(RamLoad, FailedDownloadShowsItsMessageThenTheStageFailure) {
  SimBoard sim("ram_accept=100");
  sim.connect();
  std::vector<uint8_t> image = pattern(2000);
  EXPECT_EXIT_WITH_OUTPUT(stage_ram_load(sim.board, image.data(), 2000, "fw.bix"), 1,
                          testing::Eq("\nProgramming FX2 8051 RAM ... Incomplete RAM write (100 vs 1024)\n"
                                      "\nFailed to load RAM image from fw.bix into FX2\n"));
  // That the reset is released and nothing follows is seen in the trace
  // of a whole run (the command tests): the stage here ran in a child.
}

TEST(Reenumeration, ReconnectsToWhatTheLoadedFirmwareBecame) {
  SimBoard sim("");
  sim.connect();
  std::vector<uint8_t> image = pattern(600);
  const uint8_t serial[] = {0x0A, 0x03, 'T', 0, 'E', 0, 'S', 0, 'T', 0};
  std::copy(std::begin(serial), std::end(serial), image.begin() + 200);
  capture_stdout();
  stage_ram_load(sim.board, image.data(), 600, "fw.bix");
  NotingClock clock;
  stage_reenumeration(sim.board, {Reconnect::wait, clock});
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
  std::vector<uint8_t> image = pattern(600);
  capture_stdout();
  stage_ram_load(sim.board, image.data(), 600, "fw.bix");
  NotingClock clock;
  clock.on_sleep = [&](unsigned ms) {
    events.push_back("sleep " + std::to_string(ms) + " after " + std::to_string(sim.trace().size()));
  };
  stage_reenumeration(sim.board, {Reconnect::wait, clock});
  captured_stdout();
  // Three requests of the download, then the renumerate request.
  EXPECT_EQ(events, (std::vector<std::string>{"sleep 3000 after 3", "sleep 7000 after 4"}));
}

}  // namespace
