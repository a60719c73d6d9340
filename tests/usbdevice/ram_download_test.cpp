// The RAM download as the board sees it: the CPU held in reset, the image
// in chunks of 1024 bytes at their addresses, and the re-enumeration.
#include <gtest/gtest.h>

#include "noting_clock.h"
#include "sim_fixture.h"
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

TEST(Write8051RAM, GoesInChunksOf1024AtTheirAddresses) {
  for (int length : {16384, 1500, 1024, 1}) {
    SimBoard sim("");
    sim.connect();
    std::vector<uint8_t> image = pattern(static_cast<std::size_t>(length));
    EXPECT_TRUE(sim.board.write_8051_RAM(image.data(), length));
    EXPECT_EQ(sim.trace(), expected_chunks(length)) << length;
    EXPECT_TRUE(std::equal(image.begin(), image.end(), sim.bus.board(0).program_memory().begin()));
  }
}

TEST(Write8051RAM, NothingToSendIsDone) {
  for (int length : {0, -5}) {
    SimBoard sim("");
    sim.connect();
    uint8_t byte = 0;
    EXPECT_TRUE(sim.board.write_8051_RAM(&byte, length));
    EXPECT_TRUE(sim.trace().empty());
  }
}

TEST(Write8051RAM, ImageOverProgramMemoryIsRefusedBeforeAnythingIsSent) {
  SimBoard sim("");
  sim.connect();
  std::vector<uint8_t> image = pattern(16385);
  capture_stdout();
  EXPECT_FALSE(sim.board.write_8051_RAM(image.data(), 16385));
  EXPECT_EQ(captured_stdout(), "RAM image too large\n");
  EXPECT_TRUE(sim.trace().empty());
}

TEST(Write8051RAM, ChunkTakenInPartEndsTheDownload) {
  SimBoard sim("ram_accept=512");
  sim.connect();
  std::vector<uint8_t> image = pattern(3000);
  capture_stdout();
  EXPECT_FALSE(sim.board.write_8051_RAM(image.data(), 3000));
  EXPECT_EQ(captured_stdout(), "Incomplete RAM write (512 vs 1024)\n");
  EXPECT_EQ(sim.trace(), std::vector<std::string>{"40 A0 0000 0000 0400 512"});
}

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
            "Reconnecting (10 seconds) ... USBDEVICE::connect(): 1 device(s) found\nConnected to Morvane, serial #TEST\n\n");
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
