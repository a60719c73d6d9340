// The command's ways of speaking: which stream each takes, the prefix on
// standard error once, the two streams in the order written, and which
// texts the record keeps as the run's failure.
#include "console/failure.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Runs `body` in a child whose standard output is buffered as usual and
// whose standard error shares the pipe the death test reads, so that both
// streams show in the order the command's user sees them. The child's
// exit status says whether failure_message() then held `kept`.
#define EXPECT_SPOKEN(body, kept, spoken)                           \
  EXPECT_EXIT(                                                      \
      {                                                             \
        dup2(2, 1);                                                 \
        setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);                   \
        body;                                                       \
        std::fflush(stdout);                                        \
        std::_Exit(failure_message() == std::string(kept) ? 0 : 3); \
      },                                                            \
      testing::ExitedWithCode(0), testing::Eq(std::string(spoken)))

TEST(Voice, EachKindOnItsStreamInOrderAndOnlyFailuresKept) {
  EXPECT_SPOKEN(
      {
        print_note("Cannot open USB device %s\n", "X");
        print_warning("station.txt: %d", 7);
        print_warning("no board found");
        std::printf("Not found\n");
        print_setting_error(setting_error("VELLAMOR_PORT", "busy"));
        print_failure("Not found\n");
      },
      "VELLAMOR_PORT: busy",
      "Cannot open USB device X\n"
      "vellamor: station.txt: 7\n"
      "vellamor: no board found\n"
      "Not found\n"
      "vellamor: VELLAMOR_PORT: busy\n"
      "Not found\n");
}

TEST(Voice, TheFirstFailureIsKeptWholeWithTheLineItCompletes) {
  EXPECT_SPOKEN(
      {
        std::printf("Loading a.bix ... ");
        print_failure_after("Loading a.bix ... ", "Couldn't open %s\n", "file");
        print_failure_line("the terminal hung up");
        print_failure("\nlater\n");
      },
      "Loading a.bix ... Couldn't open file\n",
      "Loading a.bix ... Couldn't open file\n"
      "vellamor: the terminal hung up\n"
      "\nlater\n");
}

TEST(Voice, AFailureOnStandardErrorIsKeptWithoutItsPrefix) {
  EXPECT_SPOKEN(print_failure_line("cannot read a key: %s", "EIO"), "cannot read a key: EIO",
                "vellamor: cannot read a key: EIO\n");
}

TEST(Voice, PrintedTextIsWhatPrintfPrintsWhateverItsLength) {
  const std::string long_text(5000, 'x');
  EXPECT_EQ(printed_text("[%s] %04X", long_text.c_str(), 0xAB), "[" + long_text + "] 00AB");
  EXPECT_EQ(printed_text("%s", ""), "");
}

}  // namespace
