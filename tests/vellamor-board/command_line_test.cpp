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

}  // namespace
