// VELLAMOR_CHECK=yes: what a run would run short of the board, with the
// run's own texts, and no board, lock, simulated board or record touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/console.h"
#include "tests/support/remaster_fixture.h"

namespace {

const char checked[] =
    "vellamor: VELLAMOR_CHECK: the serial and both images are as a run makes them; no board was touched\n";

TEST_F(Remaster, CheckRunsTheSerialAndTheImagesOnly) {
  const std::vector<std::string> touching = {"VELLAMOR_CHECK=yes", "VELLAMOR_PORT=1-1", "VELLAMOR_RECORD=record.tsv"};
  CommandRun r = run({"a.bix", "b.iic", "/ser=1234", "/opt=X"}, "wait=0", touching);
  EXPECT_EQ(r.out, banner() + images_stage("1234 X"));
  // With stage 3's warnings, as a run prints them.
  EXPECT_EQ(r.err, no_firmware_line() + checked);
  EXPECT_EQ(r.status, 0);
  // No simulated board was started, no port locked, no line recorded.
  EXPECT_FALSE(std::filesystem::exists(folder.file("sim")));
  EXPECT_FALSE(std::filesystem::exists(folder.file("record.tsv")));

  // "no" is a run, as no setting is.
  CommandRun plain = run({"a.bix", "b.iic", "/ser=1234"});
  std::filesystem::remove_all(folder.file("sim"));
  CommandRun no = run({"a.bix", "b.iic", "/ser=1234"}, "wait=0", {"VELLAMOR_CHECK=no"});
  EXPECT_EQ(no.out, plain.out);
  EXPECT_EQ(no.err, no_firmware_line());
  EXPECT_EQ(no.status, 0);

  CommandRun bad = run({"a.bix", "b.iic", "/ser=1234"}, "wait=0", {"VELLAMOR_CHECK=1"});
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "vellamor: VELLAMOR_CHECK: \"1\" is neither \"yes\" nor \"no\"\n");
  EXPECT_EQ(bad.status, 1);
}

// Every way stages 1 and 3 can fail: the check ends as the run ends, with
// the same text and status, and a bad setting or command line as well.
TEST_F(Remaster, CheckFailsAsTheRunFails) {
  const std::vector<uint8_t> crossing = [] {
    std::vector<uint8_t> image = image_bytes(16385, 16384 - 65, 1);
    image.resize(16484, 0x00);
    return image;
  }();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env = {};
    const char* station = nullptr;        // station.txt, or none
    std::vector<uint8_t> ram_bytes = {};  // a.bix instead of the fixture's
    const char* settings = "wait=0";      // VELLAMOR_SIM
  };
  const Case cases[] = {
      {"no station.txt", {"a.bix", "b.iic"}},
      {"a station number of 0", {"a.bix", "b.iic"}, {}, "0\n"},
      {"a line that begins with a blank", {"a.bix", "b.iic"}, {}, " 7\n"},
      {"no RAM image", {"none.bix", "b.iic", "/ser=5"}},
      {"a RAM image of 66 bytes", {"a.bix", "b.iic", "/ser=5"}, {}, nullptr, image_bytes(66, 0, 1)},
      {"a placeholder across the end", {"a.bix", "b.iic", "/ser=5"}, {}, nullptr, crossing},
      {"no EEPROM image", {"a.bix", "none.iic", "/ser=5"}},
      {"the images swapped", {"b.iic", "a.bix", "/ser=5"}},
      {"an unknown option", {"a.bix", "b.iic", "/sr=5"}},
      {"a bad setting", {"a.bix", "b.iic", "/ser=5"}, {"VELLAMOR_RECONNECT=pol"}},
      {"a bad board setting", {"a.bix", "b.iic", "/ser=5"}, {}, nullptr, {}, "wait=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(folder.file("station.txt"));
    if (c.station) folder.write("station.txt", std::string(c.station));
    folder.write("a.bix", c.ram_bytes.empty() ? ram : c.ram_bytes);
    std::filesystem::remove_all(folder.file("sim"));
    CommandRun the_run = run(c.args, c.settings, c.env);
    std::vector<std::string> env = c.env;
    env.push_back("VELLAMOR_CHECK=yes");
    CommandRun check = run(c.args, c.settings, env);
    EXPECT_NE(the_run.status, 0);
    EXPECT_EQ(check.status, the_run.status);
    EXPECT_EQ(check.err, the_run.err);
    // The run's output, its connection lines left out, is the check's.
    const std::string connection = maker_found() + "\nCurrent device descriptor:\n" + oem_dump();
    std::string expected = the_run.out;
    if (const std::size_t at = expected.find(connection); at != std::string::npos)
      expected.erase(at, connection.size());
    EXPECT_EQ(check.out, expected);
  }
}

}  // namespace
