// VELLAMOR_BACKUP through the whole command on the simulated board: the
// EEPROM as it was before the run, byte for byte, in a new file named after
// the board, before anything is written; and a run that cannot keep it
// writes nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "record/run_record.h"
#include "tests/support/remaster_fixture.h"

namespace {

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// The requests between the re-enumeration and the first EEPROM write.
std::vector<std::string> before_the_write(const std::vector<std::string>& trace) {
  auto from = std::find(trace.begin(), trace.end(), "40 D3 0000 0000 0000 0");
  auto to = std::find_if(from, trace.end(), [](const std::string& l) { return l.starts_with("40 D9"); });
  return from == trace.end() ? std::vector<std::string>{} : std::vector<std::string>(from + 1, to);
}

std::vector<std::string> whole_eeprom_read() {
  std::vector<std::string> reads;
  for (int a = 0; a < 8192; a += 32) {
    char line[64];
    std::snprintf(line, sizeof line, "C0 D9 %04X 0020 0020 32", a);
    reads.push_back(line);
  }
  return reads;
}

class Backup : public Remaster {
 protected:
  void SetUp() override {
    Remaster::SetUp();
    std::filesystem::create_directory(folder.file("kept"));
    clock = fixed_clock("2012-02-27 12:00:00");
  }
  CommandRun run_kept(const std::vector<std::string>& args, const std::string& settings = "wait=0",
                      std::vector<std::string> env = {}) {
    env.push_back("VELLAMOR_BACKUP=kept");
    env.insert(env.end(), clock.begin(), clock.end());
    return run(args, settings, env);
  }
  std::vector<std::string> clock;
};

// The console and the result are those of a run without the setting; the
// board gets one whole read more, before the write.
TEST_F(Backup, KeepsTheEepromAsItWasBeforeTheRun) {
  if (clock.empty()) GTEST_SKIP() << "libfaketime is missing; scripts/install_deps.sh installs it";
  // The maker's boot image, with its serial in the name, and bytes behind
  // it that the chip never reads.
  const std::string settings = "wait=0,serial=AB/7 x";
  std::vector<uint8_t> before = new_board_eeprom(settings);
  for (std::size_t i = 4000; i < before.size(); ++i) before[i] = static_cast<uint8_t>(i * 7);
  const CommandRun plain = on_simulated_board(settings, {"a.bix", "b.iic", "/ser=NEW2"});
  ASSERT_EQ(plain.status, 0) << plain.out;
  const std::vector<std::string> plain_trace = trace();

  new_board();
  std::filesystem::create_directory(folder.file("sim"));
  folder.write("sim/eeprom.bin", before);
  const CommandRun r = run_kept({"a.bix", "b.iic", "/ser=NEW2"}, settings, {"VELLAMOR_RECORD=record.tsv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, no_firmware_line());
  EXPECT_EQ(r.out, plain.out);
  // The record's backup field names the file.
  const std::string line = file_lines(folder.file("record.tsv")).at(0);
  const std::vector<std::string> fields = fields_of(line);
  ASSERT_EQ(fields.size(), record_field_count) << line;
  EXPECT_EQ(fields[record_field_at("backup")], "AB_7_x_1-1_20120227T120000Z.iic");

  EXPECT_EQ(names_in(folder.file("kept")), std::set<std::string>{"AB_7_x_1-1_20120227T120000Z.iic"});
  EXPECT_EQ(folder.read("kept/AB_7_x_1-1_20120227T120000Z.iic"), before);
  std::vector<uint8_t> after = stamped(eeprom, 0x40, "NEW2");
  std::copy(before.begin() + static_cast<long>(after.size()), before.end(), std::back_inserter(after));
  EXPECT_EQ(sim_file("eeprom.bin"), after);
  EXPECT_EQ(before_the_write(trace()), whole_eeprom_read());
  EXPECT_EQ(before_the_write(plain_trace), std::vector<std::string>{}) << "without the setting, nothing is read first";
}

// The port in the name; a name already taken gets a number, and the file
// there stays as it is.
TEST_F(Backup, NamedByTheBoardAndNeverOverAFile) {
  if (clock.empty()) GTEST_SKIP() << "libfaketime is missing; scripts/install_deps.sh installs it";
  const std::string taken = "SIM00001_1-2_20120227T120000Z.iic";
  folder.write("kept/" + taken, std::string("mine"));
  for (int i = 0; i < 2; ++i) {
    new_board();
    const CommandRun r =
        run_kept({"a.bix", "b.iic", "/ser=P" + std::to_string(i)}, "wait=0,boards=2", {"VELLAMOR_PORT=1-2"});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  const std::string second = "SIM00001_1-2_20120227T120000Z-2.iic", third = "SIM00001_1-2_20120227T120000Z-3.iic";
  EXPECT_EQ(names_in(folder.file("kept")), (std::set<std::string>{taken, second, third}));
  EXPECT_EQ(folder.text("kept/" + taken), "mine");
  EXPECT_EQ(folder.read("kept/" + second), new_board_eeprom());
  EXPECT_EQ(folder.read("kept/" + third), new_board_eeprom());
  EXPECT_EQ(folder.read("sim/eeprom-1-2.bin"), eeprom_holding("P1"));
}

// A folder the run cannot use is a bad setting: one line, before any
// output and before the board is reached.
TEST_F(Backup, AFolderItCannotUseStopsTheRunFirst) {
  folder.write("a-file", std::string("x"));
  const struct {
    const char* value;
    const char* err;
  } cases[] = {
      {"missing",
       "vellamor: VELLAMOR_BACKUP: \"missing\" is no folder to keep the EEPROM in: No such file or directory\n"},
      {"a-file", "vellamor: VELLAMOR_BACKUP: \"a-file\" is no folder to keep the EEPROM in: Not a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const CommandRun r = run({"a.bix", "b.iic", "/ser=1"}, "wait=0", {std::string("VELLAMOR_BACKUP=") + c.value});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(std::filesystem::exists(folder.file("sim")));
  }
}

// A user who may not write in the folder is told so at the start.
TEST_F(Backup, AFolderTheUserMayNotWriteInStopsTheRunFirst) {
  const uid_t nobody = 65534;
  if (getuid() != 0) GTEST_SKIP() << "needs root to run the command as another user";
  if (!reachable_by(nobody, folder.path())) GTEST_SKIP() << "uid 65534 cannot enter the temporary folder";
  ::chmod(folder.path().c_str(), 0755);
  const std::string command = vellamor_copy(folder.path());
  const CommandRun r = run_command(command, {"a.bix", "b.iic", "/ser=1"},
                                   {.env = {"VELLAMOR_BOARD=sim", "VELLAMOR_SIM=wait=0", "VELLAMOR_BACKUP=kept"},
                                    .folder = folder.path(),
                                    .as_user = nobody});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vellamor: VELLAMOR_BACKUP: cannot write in the folder \"kept\": Permission denied\n");
  EXPECT_EQ(r.status, 1);
}

// However many runs of one port share a second, each keeps the EEPROM
// under a name of its own, and no file of the folder changes: the hundredth
// too (it used to fail the run with "File exists").
TEST_F(Backup, TheHundredthOfOneSecondGetsANameOfItsOwn) {
  if (clock.empty()) GTEST_SKIP() << "libfaketime is missing; scripts/install_deps.sh installs it";
  std::set<std::string> taken{"SIM00001_1-1_20120227T120000Z.iic"};
  for (int n = 2; n < 100; ++n) taken.insert("SIM00001_1-1_20120227T120000Z-" + std::to_string(n) + ".iic");
  for (const std::string& name : taken) folder.write("kept/" + name, std::string("mine"));
  const CommandRun r = run_kept({"a.bix", "b.iic", "/ser=1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, no_firmware_line());
  std::set<std::string> now = taken;
  now.insert("SIM00001_1-1_20120227T120000Z-100.iic");
  EXPECT_EQ(names_in(folder.file("kept")), now);
  for (const std::string& name : taken) EXPECT_EQ(folder.text("kept/" + name), "mine");
  EXPECT_EQ(folder.read("kept/SIM00001_1-1_20120227T120000Z-100.iic"), new_board_eeprom());
  EXPECT_EQ(sim_file("eeprom.bin"), eeprom_holding("1"));
}

// An EEPROM that cannot be read whole is not kept, and nothing is written.
TEST_F(Backup, AnEepromItCannotReadIsLeftAsItIs) {
  const CommandRun r = run_kept({"a.bix", "b.iic", "/ser=1"}, "wait=0,fail_read_at=4000");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.ends_with(instrument_found("1") + "\n" + eeprom_read_error)) << r.out;
  EXPECT_EQ(r.err, no_firmware_line() +
                       "vellamor: VELLAMOR_BACKUP: cannot read the board's EEPROM to keep it; nothing was written to "
                       "the board\n");
  EXPECT_TRUE(names_in(folder.file("kept")).empty());
  EXPECT_EQ(sim_file("eeprom.bin"), new_board_eeprom());
  for (const std::string& line : trace()) EXPECT_FALSE(line.starts_with("40 D9")) << line;
}

}  // namespace
