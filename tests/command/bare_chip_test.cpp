// A board whose EEPROM holds no boot image comes up as the bare chip,
// 04B4:8613, which every FX2LP so left presents: a run pinned to its port
// remasters it as the maker's board, with one line that says so; a run not
// pinned, or one told to refuse it, leaves it alone and says where it is.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/console.h"
#include "tests/support/remaster_fixture.h"

namespace {

const std::vector<uint8_t> erased(8192, 0xFF);

const std::string ram_and_back =
    "\nProgramming FX2 8051 RAM ... Done\nReconnecting (10 seconds) ... " + instrument_found("7") + "\n";
const std::string written = "Writing new EEPROM image b.iic ... Done\nVerifying new EEPROM image ... ";

struct Case {
  const char* name;
  const char* settings;
  std::vector<std::string> env;
  std::string out;
  std::string err;
  int status;
  bool board_written;  // the bare chip's EEPROM holds b.iic; else it is as it was
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

const Case cases[] = {
    {"PinnedIsRemastered",
     "wait=0",
     {"VELLAMOR_PORT=1-1"},
     banner() + devices_found(0) + trying_the_maker + devices_found(1) + "\nCurrent device descriptor:\n" +
         bare_chip_dump() + images_stage("7") + ram_and_back + written +
         "Remaster successful.\n\nNew device descriptor:\n" + instrument_dump("0x3 (7)"),
     bare_chip_line("1-1") + no_firmware_line(),
     0,
     true},
    {"PinnedAndPollingIsRemastered",
     "wait=0",
     {"VELLAMOR_PORT=1-1", "VELLAMOR_RECONNECT=poll"},
     banner() + devices_found(0) + trying_the_maker + devices_found(1) + "\nCurrent device descriptor:\n" +
         bare_chip_dump() + images_stage("7") + ram_and_back + written +
         "Remaster successful.\n\nNew device descriptor:\n" + instrument_dump("0x3 (7)"),
     bare_chip_line("1-1") + no_firmware_line(),
     0,
     true},
    {"NotPinnedIsLeftAlone", "wait=0", {}, banner() + no_board_found(), bare_chip_elsewhere_line("1-1"), 1, false},
    {"PinnedButRefusedIsLeftAlone",
     "wait=0",
     {"VELLAMOR_PORT=1-1", "VELLAMOR_BARE_CHIP=refuse"},
     banner() + no_board_found(),
     bare_chip_refused_line("1-1"),
     1,
     false},
    {"TakingOneNeedsAPort",
     "wait=0",
     {"VELLAMOR_BARE_CHIP=take"},
     "",
     "vellamor: VELLAMOR_BARE_CHIP: \"take\" needs VELLAMOR_PORT: a bare chip is taken only at the port a run is "
     "pinned to\n",
     1,
     false},
    // Beside a maker's board, a run not pinned takes that one, and says
    // where the bare chip it leaves is: it may be the board meant.
    {"NotPinnedTakesTheMakersBoardBeside",
     "wait=0,boards=2",
     {},
     through_images("7") + ram_and_back + written + "Remaster successful.\n\nNew device descriptor:\n" +
         instrument_dump("0x3 (7)"),
     bare_chip_left_line("1-1") + no_firmware_line(),
     0,
     false},
};

class BareChip : public Remaster, public testing::WithParamInterface<Case> {};

TEST_P(BareChip, OnlyAPinnedRunTakesIt) {
  const Case& c = GetParam();
  std::filesystem::create_directory(folder.file("sim"));
  folder.write("sim/eeprom.bin", erased);
  const CommandRun r = run({"a.bix", "b.iic", "/ser=7"}, c.settings, c.env);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(sim_file("eeprom.bin"), c.board_written ? eeprom_holding("7") : erased);
}

INSTANTIATE_TEST_SUITE_P(Runs, BareChip, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
