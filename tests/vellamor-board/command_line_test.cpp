// What vellamor-board makes of the command lines it accepts; those it
// refuses are held against the built command (board_command_test.cpp).
#include "vellamor-board/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(BoardCommandLine, OperationsTheirFilesAndTheSerialOptions) {
  const struct {
    std::vector<const char*> args;
    BoardCommandLine::Operation operation;
    std::vector<std::string> files;
    std::string serial_number;
    std::string option_string;
  } cases[] = {
      {{"list"}, BoardCommandLine::list, {}, "", ""},
      {{"inspect", "a.iic", "b.bix", "c"}, BoardCommandLine::inspect, {"a.iic", "b.bix", "c"}, "", ""},
      {{"read", "FW.BIX", "saved"}, BoardCommandLine::read, {"FW.BIX", "saved"}, "", ""},
      {{"write", "fw.bix.hex", "kept.IIC"}, BoardCommandLine::write, {"fw.bix.hex", "kept.IIC"}, "", ""},
      // The remaster's spellings, and the last of each wins.
      {{"verify", "a.bix", "b.iic", "-SER:12", "/Opt=x y", "/ser=34"},
       BoardCommandLine::verify,
       {"a.bix", "b.iic"},
       "34",
       "x y"},
      {{"--version"}, BoardCommandLine::version, {}, "", ""},
      {{"--help"}, BoardCommandLine::help, {}, "", ""},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv{"vellamor-board"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[0]);
    const BoardCommandLine line = check_board_command_line(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(line.operation, c.operation) << line.error;
    EXPECT_EQ(line.files, c.files);
    EXPECT_EQ(line.serial_number, c.serial_number);
    EXPECT_EQ(line.option_string, c.option_string);
  }
}

// boot-image's options set the boot header: the instrument's pair and
// nothing else unless given, in either spelling, in any place.
TEST(BoardCommandLine, BootImageOptionsMakeTheHeader) {
  const struct {
    std::vector<const char*> args;
    uint16_t vendor, product, device;
    uint8_t configuration;
  } cases[] = {
      {{"fw.bix", "fw.iic"}, 0x16D0, 0x05B4, 0x0000, 0x00},
      {{"--pair", "1234:abCD", "fw.hex", "fw.iic", "--device=0100"}, 0x1234, 0xABCD, 0x0100, 0x00},
      {{"fw.ihx", "--pair=1:2", "fw.iic", "--disconnect"}, 0x0001, 0x0002, 0x0000, 0x40},
      {{"--400khz", "fw.bix", "fw.iic", "--device", "9", "--disconnect"}, 0x16D0, 0x05B4, 0x0009, 0x41},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv{"vellamor-board", "boot-image"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(testing::PrintToString(c.args));
    const BoardCommandLine line = check_board_command_line(static_cast<int>(argv.size()), argv.data());
    ASSERT_EQ(line.operation, BoardCommandLine::boot_image) << line.error;
    EXPECT_EQ(line.files.size(), 2u);
    EXPECT_EQ(line.boot.pair.vendor, c.vendor);
    EXPECT_EQ(line.boot.pair.product, c.product);
    EXPECT_EQ(line.boot.device, c.device);
    EXPECT_EQ(line.boot.configuration, c.configuration);
  }
}

}  // namespace
