// The failure table of doc/behaviour.md against the command: each row has
// a run that prints every text the row quotes ("..." standing for any
// text), and every run here belongs to a row of the table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "boardmodel/maker_eeprom.h"
#include "portlocks/port_lock.h"
#include "tests/command/failure_table.h"
#include "tests/support/intel_hex_text.h"
#include "tests/support/remaster_fixture.h"
#include "tests/support/sim_settings.h"

namespace {

struct Scenario {
  const char* row;                // how the row's Message cell begins
  std::vector<std::string> args;  // of the command
  std::vector<std::string> env;   // replacing the simulated board's settings of the same name
  // Run before the command; what it answers is kept until the command ended.
  std::function<std::shared_ptr<void>(const TempFolder&)> prepare = nullptr;
  int status = 1;  // a warning lets the run go on
};

const std::vector<std::string> usual{"a.bix", "b.iic", "/ser=1"};

// A file of the folder, written before the run.
std::function<std::shared_ptr<void>(const TempFolder&)> with_file(const std::string& name,
                                                                  const std::vector<uint8_t>& bytes) {
  return [name, bytes](const TempFolder& folder) {
    folder.write(name, bytes);
    return nullptr;
  };
}

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// A board whose EEPROM holds no boot image: the bare chip.
std::shared_ptr<void> bare_board(const TempFolder& folder) {
  std::filesystem::create_directory(folder.file("sim"));
  folder.write("sim/eeprom.bin", std::vector<uint8_t>(8192, 0xFF));
  return nullptr;
}

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> all = {
      {"the help text", {}, {}},
      {R"("Usage: ..." alone)", {"b.iic", "a.bix"}, {}},
      {R"("Unknown option)", {"a.bix", "b.iic", "/x=1"}, {}},
      {R"("vellamor: VELLAMOR_BOARD:)", usual, {"VELLAMOR_BOARD=floppy"}},
      {R"("vellamor: VELLAMOR_SIM:)", usual, {"VELLAMOR_SIM=colour=blue"}},
      {R"("vellamor: VELLAMOR_SIM_DIR:)",
       usual,
       {"VELLAMOR_SIM_DIR=plain-file"},
       with_file("plain-file", bytes_of("x"))},
      {R"("vellamor: VELLAMOR_SERIAL:)", usual, {"VELLAMOR_SERIAL=keep"}},
      {R"("vellamor: VELLAMOR_FINISHED:)", usual, {"VELLAMOR_FINISHED=skip"}},
      {R"("vellamor: VELLAMOR_BARE_CHIP:)", usual, {"VELLAMOR_BARE_CHIP=take"}},
      {R"("vellamor: VELLAMOR_BACKUP: \"...\" is no folder)", usual, {"VELLAMOR_BACKUP=missing"}},
      {R"("vellamor: VELLAMOR_PORT: \"...\" is no)", usual, {"VELLAMOR_PORT=7-q9"}},
      {R"("vellamor: VELLAMOR_PORT: another run)",
       usual,
       {"VELLAMOR_PORT=1-1"},
       [](const TempFolder& folder) -> std::shared_ptr<void> {
         std::filesystem::create_directory(folder.file("sim"));
         int fd = -1;
         std::string error;
         EXPECT_EQ(usb::lock_port(usb::port_lock_path(folder.file("sim"), "1-1"), fd, error), usb::PortLock::taken)
             << error;
         return std::shared_ptr<void>(nullptr, [fd](void*) { close(fd); });
       }},
      {R"("vellamor: VELLAMOR_PORT: the lock file)",
       usual,
       {"VELLAMOR_PORT=1-1"},
       [](const TempFolder& folder) -> std::shared_ptr<void> {
         std::filesystem::create_directory(folder.file("sim"));
         EXPECT_EQ(mkfifo(usb::port_lock_path(folder.file("sim"), "1-1").c_str(), 0666), 0);
         return nullptr;
       }},
      {R"("vellamor: VELLAMOR_CHECK:)", usual, {"VELLAMOR_CHECK=1"}},
      {R"("Error: station.txt not found")", {"a.bix", "b.iic"}, {}},
      {R"("Error: couldn't read valid station ID)",
       {"a.bix", "b.iic"},
       {},
       with_file("station.txt", bytes_of("  7\n"))},
      {R"("vellamor: station.txt: the first line)",
       {"a.bix", "b.iic"},
       {},
       with_file("station.txt", bytes_of("abc\n")),
       0},
      {R"("vellamor: station.txt: the station number \"...\" makes)",
       {"a.bix", "b.iic"},
       {},
       with_file("station.txt", bytes_of("0\n"))},
      {R"("vellamor: station.txt: the station number \"...\" is below)",
       {"a.bix", "b.iic"},
       {},
       with_file("station.txt", bytes_of("-1\n")),
       0},
      {R"("vellamor: station.txt: the first line begins)",
       {"a.bix", "b.iic"},
       {},
       with_file("station.txt", bytes_of("\xEF\xBB\xBF\xEF\xBB\xBF"
                                         "7\n")),
       0},
      {R"("vellamor: the serial number is cut)", {"a.bix", "b.iic", "/ser=" + std::string(40, '7')}, {}, nullptr, 0},
      {R"("vellamor: station.txt: the station number \"...\" makes a new)",
       {"a.bix", "b.iic"},
       {},
       with_file("station.txt", bytes_of("0.001\n"))},
      {R"("vellamor: the serial number holds bytes)", {"a.bix", "b.iic", "/ser=\xC3\xA9"}, {}, nullptr, 0},
      {R"("vellamor: serial ... is on the board)",
       {"a.bix", "b.iic", "/ser=X1"},
       {"VELLAMOR_SIM=wait=0,boards=2", "VELLAMOR_PORT=1-1"},
       [](const TempFolder& folder) -> std::shared_ptr<void> {
         std::filesystem::create_directory(folder.file("sim"));
         folder.write("sim/eeprom-1-2.bin", sim::finished_eeprom(settings_of("serial=X1")));
         return nullptr;
       }},
      {R"("vellamor: serial ... is on the board)",
       {"a.bix", "b.iic"},
       {"VELLAMOR_SIM=wait=0,boards=2", "VELLAMOR_PORT=1-1", "VELLAMOR_SERIAL=keep"},
       [](const TempFolder& folder) -> std::shared_ptr<void> {
         std::filesystem::create_directory(folder.file("sim"));
         for (const char* board : {"sim/eeprom.bin", "sim/eeprom-1-2.bin"})
           folder.write(board, sim::finished_eeprom(settings_of("serial=DUP")));
         return nullptr;
       }},
      {R"("vellamor: a bare chip, ...)", usual, {"VELLAMOR_SIM=wait=0,boards=2"}, bare_board, 0},
      // libusb itself, made to fail where it starts: nothing of the
      // machine's USB is touched.
      {R"("USB is not available)",
       usual,
       {"VELLAMOR_BOARD=usb", "LD_PRELOAD=" LIBUSB_INIT_FAILS, "ASAN_OPTIONS=verify_asan_link_order=0"}},
      {R"("Error: Must disconnect)", usual, {"VELLAMOR_SIM=wait=0,boards=2,start=instrument"}},
      {R"("vellamor: the board at port ... is left alone)",
       usual,
       {},
       [](const TempFolder& folder) -> std::shared_ptr<void> {
         std::filesystem::create_directory(folder.file("sim"));
         int fd = -1;
         std::string error;
         EXPECT_EQ(usb::lock_port(usb::port_lock_path(folder.file("sim"), "1-1"), fd, error), usb::PortLock::taken)
             << error;
         return std::shared_ptr<void>(nullptr, [fd](void*) { close(fd); });
       }},
      {R"("vellamor: the board at port ... is already the instrument, with ...; it)",
       usual,
       {"VELLAMOR_SIM=wait=0,start=instrument"},
       nullptr,
       0},
      {R"("vellamor: the board at port ... is already the instrument, with ...; it)",
       usual,
       {"VELLAMOR_SIM=wait=0,start=instrument", "VELLAMOR_FINISHED=keep"},
       nullptr,
       0},
      {R"("vellamor: the board at port ... is already the instrument, with ...: left)",
       usual,
       {"VELLAMOR_SIM=wait=0,start=instrument", "VELLAMOR_FINISHED=refuse"}},
      {R"("vellamor: the board at port ... presents)",
       {"a.bix", "b.iic"},
       {"VELLAMOR_SIM=wait=0,iserial=0", "VELLAMOR_SERIAL=keep"}},
      {R"("vellamor: the board at port ... presents)",
       {"a.bix", "b.iic"},
       {"VELLAMOR_SIM=wait=0,start=oem,serial=" + std::string(40, 'K'), "VELLAMOR_SERIAL=keep"}},
      {R"("vellamor: the board at port ... holds no boot image)", usual, {"VELLAMOR_PORT=1-1"}, bare_board, 0},
      {R"("Not found", and "vellamor: no board found as ..., but)", usual, {}, bare_board},
      {R"("Not found", and "vellamor: no board found as ..., but)",
       usual,
       {"VELLAMOR_PORT=1-1", "VELLAMOR_BARE_CHIP=refuse"},
       bare_board},
      {R"("Not found", after "looking for OEM firmware")", usual, {"VELLAMOR_SIM=wait=0,boards=0"}},
      {R"("Not found", after "looking for OEM firmware")",
       usual,
       {"VELLAMOR_BOARD=usb", "LD_PRELOAD=" LIBUSB_INIT_FAILS, "ASAN_OPTIONS=verify_asan_link_order=0"}},
      {R"("Couldn't open file")", {"missing.bix", "b.iic", "/ser=1"}, {}},
      {R"("Invalid RAM image)", usual, {}, with_file("a.bix", image_bytes(66, -1, 1))},
      {R"("Invalid RAM image)", usual, {}, with_file("b.iic", image_bytes(9000, 0x40, 2))},
      {R"("vellamor: ...: line)",
       {"a.bix.hex", "b.iic", "/ser=1"},
       {},
       [](const TempFolder& folder) {
         std::string text = objcopy_ihex(image_bytes(1500, 0x100, 1));
         folder.write("a.bix.hex", text.substr(0, text.rfind(':')));
         return nullptr;
       }},
      {R"("vellamor: ...: line)",
       {"a.bix", "b.iic.hex", "/ser=1"},
       {},
       with_file("b.iic.hex", bytes_of(":0100000011EF\r\n:00000001FF\r\n"))},
      {R"("vellamor: ...: a serial-number placeholder)",
       usual,
       {},
       [](const TempFolder& folder) {
         std::vector<uint8_t> image = image_bytes(16385, 16384 - 65, 1);
         image.resize(16484, 0x00);
         folder.write("a.bix", image);
         return nullptr;
       }},
      {R"("vellamor: ...: a serial-number placeholder)",
       usual,
       {},
       [](const TempFolder& folder) {
         std::vector<uint8_t> image = image_bytes(8193, 8192 - 65, 2);
         image.resize(8300, 0x00);
         folder.write("b.iic", image);
         return nullptr;
       }},
      // The fixture's b.iic holds no boot image.
      {R"("vellamor: the EEPROM image ... starts no firmware)", usual, {}, nullptr, 0},
      {R"("vellamor: the EEPROM image ... would lose the board)", usual, {}, with_file("b.iic", lost_board_image())},
      {R"("WARNING: RAM placeholder)",
       usual,
       {},
       [](const TempFolder& folder) {
         folder.write("a.bix", image_bytes(1500, -1, 1));
         folder.write("b.iic", image_bytes(700, -1, 2));
         return nullptr;
       },
       0},
      {R"("Incomplete RAM write)", usual, {"VELLAMOR_SIM=wait=0,ram_accept=512"}},
      {R"("Not found" after "Reconnecting)", usual, {"VELLAMOR_SIM=wait=0,after_load=gone"}},
      {R"("Not found" after "Reconnecting (10 seconds) ...", and "vellamor: the firmware loaded into RAM came back)",
       usual,
       {"VELLAMOR_SIM=wait=0,back_after=8000"}},
      {R"("vellamor: the board connected again)", usual, {"VELLAMOR_SIM=wait=0,replaced_by=finished"}},
      {R"("vellamor: the RAM image was loaded without a serial of this run)",
       usual,
       {},
       with_file("a.bix", image_bytes(1500, -1, 1)),
       0},
      {R"("EEPROM read error", then "vellamor: VELLAMOR_BACKUP:)",
       usual,
       {"VELLAMOR_BACKUP=kept", "VELLAMOR_SIM=wait=0,fail_read_at=4000"},
       [](const TempFolder& folder) {
         std::filesystem::create_directory(folder.file("kept"));
         return nullptr;
       }},
      {R"("EEPROM write failure")", usual, {"VELLAMOR_SIM=wait=0,fail_write_at=100"}},
      {R"("EEPROM read error")", usual, {"VELLAMOR_SIM=wait=0,fail_read_at=5000"}},
      {R"("*** ERROR: EEPROM verification failed)", usual, {"VELLAMOR_SIM=wait=0,stuck_at=699"}},
      {R"("vellamor: VELLAMOR_RECORD: cannot write the record: ..." before)",
       usual,
       {"VELLAMOR_RECORD=no-folder/record.tsv"},
       nullptr,
       1},
      {R"("vellamor: VELLAMOR_RECORD: cannot write the record: ..." before)",
       usual,
       {"VELLAMOR_RECORD=loop"},
       [](const TempFolder& folder) -> std::shared_ptr<void> {
         std::filesystem::remove(folder.file("loop"));
         std::filesystem::create_symlink("loop", folder.file("loop"));
         return nullptr;
       },
       1},
      {R"("vellamor: serial ... is stamped already)",
       usual,
       {"VELLAMOR_RECORD=stamped.tsv"},
       with_file("stamped.tsv", bytes_of("T\t1-2\t\t1\t0x100\t0x40\t\t\t\t\t\t\tsuccess\t0\tsimulated\n"))},
  };
  return all;
}

// Rows that need a terminal or a board behind libusb, and the tests that
// hold their texts against the command.
const struct {
  const char* row;
  const char* shown_by;
} shown_elsewhere[] = {
    {R"("vellamor: the terminal hung up)", "OnATerminal.HangUpDuringThePauseIsNoKey"},
    {R"("Cannot open USB device)", "usbfs_test KernelInterface NodeTheUserMayNotOpen"},
    // The machine's own lock folder, which no test may touch.
    {R"("vellamor: VELLAMOR_PORT: the lock folder)", "portlocks_test PortLockFolder.TheSharedFolderOrNone"},
    // A record the run may append to and not read, as only another user
    // than root can have; and a disk that fills during the run.
    {R"("vellamor: VELLAMOR_RECORD: cannot read)", "Station.ARecordTheRunCannotReadBackIsSaid"},
    {R"("vellamor: press a key to write)", "OnATerminal.AnImageThatLeavesTheBareChipWaitsForAKey"},
    {R"("vellamor: VELLAMOR_RECORD: cannot write the record: ..." at the end)",
     "Station.ARecordLineThatCannotBeWrittenAtTheEndIsSaid"},
};

class FailureTable : public Remaster {};

TEST_F(FailureTable, EveryMessageIsPrinted) {
  const std::vector<FailureRow> rows = failure_table();
  ASSERT_GE(rows.size(), 20u) << "the table of failure messages was not found in " VELLAMOR_BEHAVIOUR_PAGE;
  std::set<std::string> used;
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.cell);
    EXPECT_FALSE(row.messages.empty()) << "a row without a quoted message";
    bool elsewhere = false;
    for (const auto& e : shown_elsewhere) elsewhere = elsewhere || row.cell.rfind(e.row, 0) == 0;
    if (elsewhere) continue;
    // Each text the row quotes is printed by at least one of its runs.
    std::vector<std::string> outputs;
    for (const Scenario& s : scenarios()) {
      if (row.cell.rfind(s.row, 0) != 0) continue;
      used.insert(s.row);
      std::filesystem::remove_all(folder.file("sim"));
      folder.write("a.bix", ram);
      folder.write("b.iic", eeprom);
      std::filesystem::remove(folder.file("station.txt"));
      std::shared_ptr<void> kept = s.prepare ? s.prepare(folder) : nullptr;
      // A run over USB keeps its locks with the simulated board's, not in the machine's.
      std::vector<std::string> env{"VELLAMOR_BOARD=sim", "VELLAMOR_SIM=wait=0", "VELLAMOR_SIM_DIR=sim",
                                   "VELLAMOR_LOCK_DIR=sim"};
      for (const std::string& setting : s.env) {
        const std::string name = setting.substr(0, setting.find('=') + 1);
        bool replaced = false;
        for (std::string& e : env)
          if (e.rfind(name, 0) == 0) replaced = (e = setting, true);
        if (!replaced) env.push_back(setting);
      }
      // The libusb runs have libusb fail at its start, before it looks at the machine.
      const bool stand_in =
          std::any_of(s.env.begin(), s.env.end(), [](const std::string& e) { return e.rfind("LD_PRELOAD=", 0) == 0; });
      CommandRun r = run_vellamor(s.args, {.env = env, .folder = folder.path(), .usb_stand_in = stand_in});
      EXPECT_EQ(r.status, s.status) << r.out << r.err;
      outputs.push_back(r.out + r.err);
    }
    if (outputs.empty()) {
      ADD_FAILURE() << "no run here shows this row";
      continue;
    }
    for (const std::string& message : row.messages) {
      bool shown = false;
      for (const std::string& output : outputs) shown = shown || message_shown(message, output);
      EXPECT_TRUE(shown) << "not printed: " << message << "\n" << outputs.front();
    }
  }
  for (const Scenario& s : scenarios())
    EXPECT_TRUE(used.count(s.row)) << "no row of the failure table begins with " << s.row;
}

}  // namespace
