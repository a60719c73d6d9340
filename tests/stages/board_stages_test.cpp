// The stages that talk to the board, but for stage 5: each prints its
// progress and, when it fails, its message after the request's own, and
// ends the process.
#include "stages/board_stages.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/console.h"
#include "tests/support/sim_board.h"

namespace {

TEST(RamLoad, FailedDownloadShowsItsMessageThenTheStageFailure) {
  SimBoard sim("ram_accept=100");
  sim.connect();
  std::vector<uint8_t> image = varied_bytes(2000, 1);
  EXPECT_EXIT_WITH_OUTPUT(stage_ram_load(sim.board, image.data(), 2000, "fw.bix"), 1,
                          testing::Eq("\nProgramming FX2 8051 RAM ... Incomplete RAM write (100 vs 1024)\n"
                                      "\nFailed to load RAM image from fw.bix into FX2\n"));
  // That the reset is released and nothing follows is seen in the trace
  // of a whole run (the command tests): the stage here ran in a child.
}

TEST(Verification, ComparesOnlyTheImageButReadsTheWholeEeprom) {
  SimBoard sim("stuck_at=150");
  sim.boot_loaded_firmware(loadable_firmware());
  std::vector<uint8_t> image = varied_bytes(200, 4);
  std::vector<uint8_t> readback(8192, 0xEE);
  ASSERT_TRUE(sim.board.write_EEPROM(image.data(), 200, 0));
  // Byte 150 reads back wrong: outside an image of 150 bytes, inside one of 151.
  EXPECT_EXIT_WITH_OUTPUT(stage_verification(sim.board, image.data(), 150, readback.data()), 0,
                          "^Verifying new EEPROM image \\.\\.\\. Remaster successful\\.\n\nNew device descriptor:\n");
  EXPECT_EXIT_WITH_OUTPUT(
      stage_verification(sim.board, image.data(), 151, readback.data()), 1,
      testing::Eq("Verifying new EEPROM image ... \n\n*** ERROR: EEPROM verification failed! ***\a\n"));
}

TEST(EepromWrite, FailureNamesTheFileWithoutALineEnd) {
  SimBoard sim("fail_write_at=0");
  sim.boot_loaded_firmware(loadable_firmware());
  std::vector<uint8_t> image = varied_bytes(100, 4);
  EXPECT_EXIT_WITH_OUTPUT(stage_eeprom_write(sim.board, image.data(), 100, "b%s.iic"), 1,
                          testing::Eq("Writing new EEPROM image b%s.iic ... " + eeprom_write_failed("b%s.iic")));
}

}  // namespace
