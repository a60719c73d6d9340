// The command line, as the whole command answers it: help, usage, unknown
// options, and the edits made to the arguments before they are used.
#include <gtest/gtest.h>

#include "tests/support/console.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_folder.h"
#include "version.h"

namespace {

// Starts the command once for each row of a table and compares its whole output: the banner and
// the row's text on stdout, nothing on stderr, and status 1. The rows cover too few arguments,
// names in the wrong place and options the command does not know, so a row only has to say what
// follows the banner.
struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string after_banner;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CommandLine : public testing::TestWithParam<Case> {};

TEST_P(CommandLine, PrintsItsTextAndFails) {
  // No image is written here, so a case that got as far as opening a.bix would not print its row's
  // text.
  TempFolder folder;
  // No station file and no board: every case must end before either is used.
  CommandRun run =
      run_vellamor(GetParam().args, {.env = {"VELLAMOR_BOARD=sim", "VELLAMOR_SIM=boards=0"}, .folder = folder.path()});
  EXPECT_EQ(run.out, banner() + GetParam().after_banner);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
}

const std::string long_option = "/" + std::string(999, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    testing::Values(
        Case{"NoArguments", {}, help}, Case{"OneFileName", {"a.bix"}, help}, Case{"OneOption", {"/ser=5"}, help},
        // Only --version alone answers with the version.
        Case{"VersionBesideAFile", {"--version", "a.bix"}, usage}, Case{"VersionInCapitals", {"--VERSION"}, help},
        Case{"OptionTakenAsSecondName", {"a.bix", "/ser=5"}, usage},
        Case{"NamesInWrongOrder", {"b.iic", "a.bix"}, usage}, Case{"BixNotInFirstName", {"a.bin", "b.iic"}, usage},
        Case{"SerialIsNotSer", {"a.bix", "b.iic", "/serial=5"}, "Unknown option [/serial=5]\n\n" + usage},
        Case{"EditsBeforeRecognition", {"a.bix", "b.iic", "-abc:d"}, "Unknown option [/abc=d]\n\n" + usage},
        Case{"ColonAtFourthStays", {"a.bix", "b.iic", "-ab:cd"}, "Unknown option [/ab:cd]\n\n" + usage},
        Case{"BadOptionAfterGoodOnes", {"a.bix", "b.iic", "/ser=1", "/opt=x", "x"}, "Unknown option [x]\n\n" + usage},
        Case{"FormatCharactersShownAsTheyAre",
             {"a.bix", "b.iic", "/%s%n%x\\n"},
             "Unknown option [/%s%n%x\\n]\n\n" + usage},
        Case{"ThousandCharacterOption",
             {"a.bix", "b.iic", long_option},
             "Unknown option [" + long_option + "]\n\n" + usage},
        Case{"EmptyOption", {"a.bix", "b.iic", ""}, "Unknown option []\n\n" + usage}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// --version alone answers as vellamor-board's does, touching nothing.
TEST(CommandLineVersion, AnswersWithTheVersionAlone) {
  TempFolder folder;
  const RunOptions options{.env = {"VELLAMOR_BOARD=sim", "VELLAMOR_SIM=boards=0"}, .folder = folder.path()};
  const CommandRun run = run_vellamor({"--version"}, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::string("vellamor ") + project_version() + "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run_vellamor_board({"--version"}, options).out, std::string("vellamor-board ") + project_version() + "\n");
}

}  // namespace
