// vellamor-board on the simulated board, through the built command: each
// operation's whole output, what it sent the board and what the board's
// EEPROM holds after it; the boards it must not choose among.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "boardmodel/maker_eeprom.h"
#include "fx2image/image_file.h"
#include "portlocks/port_lock.h"
#include "record/run_record.h"
#include "tests/support/console.h"
#include "tests/support/port_holder.h"
#include "tests/support/remaster_fixture.h"
#include "tests/support/sim_settings.h"
#include "version.h"

namespace {

std::string connected_to_the_instrument(const std::string& serial) {
  return instrument_found(serial) + "\nCurrent device descriptor:\n" + instrument_dump("0x3 (" + serial + ")");
}

std::string ram_stage(const std::string& serial) {
  return "\nLoading new 8051 RAM image from a.bix ... Done (1500 bytes)\n"
         "RAM serial number placeholder found at offset 0x100\n"
         "Writing new RAM serial number: [" +
         serial + "]\n";
}

std::string back_as(const std::string& serial) {
  return "\nProgramming FX2 8051 RAM ... Done\nReconnecting (10 seconds) ... " + instrument_found(serial) + "\n";
}

const std::string read_whole = "Reading EEPROM ... Done (8192 bytes)\n";

// What inspect shows of the fixtures' EEPROM image (below) stamped with
// `serial`, behind it the erased bytes, as the board's EEPROM holds it.
std::string eeprom_shown(const std::string& name, const std::vector<uint8_t>& eeprom, const std::string& serial) {
  return name +
         "\n"
         "  size:        8192 bytes\n"
         "  SHA-256:     " +
         sha256_hex(eeprom.data(), eeprom.size()) +
         "\n"
         "  boot header: 0xC2, vendor 0x16D0, product 0x05B4, device 0x0001, configuration 0x04 (other bits 0x04)\n"
         "  records:     2, the last at 0x02B7\n"
         "               at 0x0008: 683 bytes to 0x0000\n"
         "               at 0x02B7: 1 byte to 0xE600, the last\n"
         "  placeholder: none; stamped at 0x40 with serial " +
         serial +
         ", address 0x0034 in the record at 0x0008\n"
         "  verdict:     boots: the chip loads 2 records and starts the 8051 (header 16d0:05b4)\n";
}

// vellamor-board's refusal to choose among the boards of `lines`, each as
// the list shows it.
std::string refused_choice(const std::vector<std::string>& lines) {
  std::string text = "vellamor-board: " + std::to_string(lines.size()) +
                     " boards are within reach and VELLAMOR_PORT names none: vellamor-board never picks one\n";
  for (const std::string& line : lines) text += "vellamor-board:   " + line + "\n";
  return text +
         "vellamor-board: run it again with VELLAMOR_PORT=PORT for the board meant; nothing was sent to any board\n";
}

// The requests of the trace that write the EEPROM.
std::vector<std::string> eeprom_writes(const std::vector<std::string>& trace) {
  std::vector<std::string> writes;
  for (const std::string& line : trace)
    if (line.rfind("40 D9 ", 0) == 0) writes.push_back(line);
  return writes;
}

class BoardCommand : public BootingRemaster {
 protected:
  // The board remastered with `serial`, its trace left behind.
  void remaster(const std::string& serial) {
    const CommandRun r = run({"a.bix", "b.iic", "/ser=" + serial});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::filesystem::remove(folder.file("sim/trace.log"));
  }
};

TEST_F(BoardCommand, ReadSavesTheWholeEepromInANewFileAndShowsIt) {
  remaster("1234");
  const std::vector<uint8_t> before = sim_file("eeprom.bin");
  const CommandRun r = run_board({"read", "a.bix", "kept.iic"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, connected_to_the_instrument("1234") + ram_stage("1234") + back_as("1234") + read_whole +
                       "Saved as kept.iic\n\n" + eeprom_shown("kept.iic", before, "1234"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(folder.read("kept.iic"), before);
  EXPECT_EQ(sim_file("eeprom.bin"), before);
  EXPECT_TRUE(eeprom_writes(trace()).empty());

  // Never over a file, and nothing is sent for a file that cannot be made.
  for (const char* out : {"kept.iic", "no-folder/kept.iic", "sim/"}) {
    SCOPED_TRACE(out);
    std::filesystem::remove(folder.file("sim/trace.log"));
    const CommandRun again = run_board({"read", "a.bix", out});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_TRUE(trace().empty());
  }
  EXPECT_EQ(run_board({"read", "a.bix", "kept.iic"}).err,
            "vellamor-board: \"kept.iic\" is there already: the EEPROM is saved in a new file, never over one\n");
  EXPECT_EQ(run_board({"read", "a.bix", "no-folder/kept.iic"}).err,
            "vellamor-board: cannot save the EEPROM as \"no-folder/kept.iic\": No such file or directory\n");
  EXPECT_EQ(run_board({"read", "a.bix", "sim/"}).err, "vellamor-board: \"sim/\" names no file to save the EEPROM in\n");
  EXPECT_EQ(folder.read("kept.iic"), before);
}

// Whole or not at all: an EEPROM that cannot be read leaves no file.
TEST_F(BoardCommand, ReadThatFailsLeavesNoFile) {
  const CommandRun r = run_board({"read", "a.bix", "kept.iic"}, "wait=0,fail_read_at=4000");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.ends_with("Reading EEPROM ... " + eeprom_read_error + "\nFailed to read the EEPROM\n")) << r.out;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.bix", "b.iic", "sim"})) << "no file, and no temporary one, is left";
}

TEST_F(BoardCommand, ReadThenWriteOfTheSameFileLeavesTheEepromAsItWas) {
  remaster("1234");
  const std::vector<uint8_t> before = sim_file("eeprom.bin");
  ASSERT_EQ(run_board({"read", "a.bix", "kept.iic"}).status, 0);
  std::filesystem::remove(folder.file("sim/trace.log"));
  const CommandRun r = run_board({"write", "a.bix", "kept.iic"}, "wait=0", {"VELLAMOR_RECORD=record.tsv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            connected_to_the_instrument("1234") + ram_stage("1234") +
                "\nLoading new EEPROM image from kept.iic ... Done (8192 bytes)\n" + back_as("1234") +
                "Writing new EEPROM image kept.iic ... Done\nVerifying new EEPROM image ... Write successful.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(sim_file("eeprom.bin"), before);
  // Stage 6's order: byte 0 erased in one request, the blocks from 32 up,
  // the first block last; then stage 7 reads all of it back.
  const std::vector<std::string> writes = eeprom_writes(trace());
  ASSERT_EQ(writes.size(), 1u + 255u + 1u);
  EXPECT_EQ(writes.front(), "40 D9 0000 0001 0001 1");
  EXPECT_EQ(writes[1], "40 D9 0020 0020 0020 32");
  EXPECT_EQ(writes.back(), "40 D9 0000 0020 0020 32");

  // Remastered since, the board gets the kept EEPROM back as it was.
  remaster("5678");
  ASSERT_NE(sim_file("eeprom.bin"), before);
  EXPECT_EQ(run_board({"write", "a.bix", "kept.iic"}).status, 0);
  EXPECT_EQ(sim_file("eeprom.bin"), before);

  // The write's line, which tells it from a remaster's.
  const std::vector<std::string> lines = file_lines(folder.file("record.tsv"));
  ASSERT_EQ(lines.size(), 1u);
  const std::vector<std::string> f = fields_of(lines[0]);
  ASSERT_EQ(f.size(), 20u) << lines[0];
  EXPECT_EQ(f[1], "1-1");
  EXPECT_EQ(f[2], "1234");   // the serial the board presented
  EXPECT_EQ(f[3], "1234");   // stamped into the RAM image alone
  EXPECT_EQ(f[4], "0x100");  // there
  EXPECT_EQ(f[5], "");       // the EEPROM image is not stamped, nor searched
  EXPECT_EQ(f[9], "kept.iic");
  EXPECT_EQ(f[10], "8192");
  EXPECT_EQ(f[11], sha256_hex(before.data(), before.size()));
  EXPECT_EQ(f[12], "success");
  EXPECT_EQ(f[13], "0");
  EXPECT_EQ(f[14], "simulated");
  EXPECT_EQ(f[15], "");  // nothing kept without VELLAMOR_BACKUP
  EXPECT_EQ(f[16], "");  // no stage failed
  EXPECT_EQ(f[17], "");  // no serial made from station.txt
  EXPECT_EQ(f[18], "write");
  EXPECT_EQ(f[19], project_version());
}

// An image the chip would never come up from, or that holds no boot image
// (a text file, a firmware named .iic), is refused before any request,
// unless told: a bare chip's kept EEPROM goes back with --unbootable.
TEST_F(BoardCommand, WriteRefusesAnImageThatWouldLoseTheBoardUnlessTold) {
  remaster("1234");
  const std::vector<uint8_t> before = sim_file("eeprom.bin");
  folder.write("broken.iic", lost_board_image());
  const std::string text = "This is the station's read-me, saved with the wrong name by mistake.\n";
  folder.write("text.iic", text);
  folder.write("bix.iic", ram);
  const std::string lost =
      "would lose the board: the chip never comes up: the record at offset 0x0008 is 32767 "
      "bytes long, and the loader reads a length of 10 bits, 1023 at most";
  const std::string bare = std::string("starts no firmware: ") + bare_chip_fate;
  const struct {
    const char* image;
    std::string why;
  } rows[] = {{"broken.iic", lost}, {"text.iic", bare}, {"bix.iic", bare}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.image);
    std::filesystem::remove(folder.file("record.tsv"));
    const CommandRun r = run_board({"write", "a.bix", row.image}, "wait=0", {"VELLAMOR_RECORD=record.tsv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string line = "the EEPROM image " + std::string(row.image) + " " + row.why +
                             "; --unbootable writes it anyway; nothing was sent to the board";
    EXPECT_EQ(r.err, "vellamor-board: " + line + "\n");
    EXPECT_TRUE(trace().empty());
    EXPECT_EQ(sim_file("eeprom.bin"), before);
    const std::vector<std::string> lines = file_lines(folder.file("record.tsv"));
    ASSERT_EQ(lines.size(), 1u);
    const std::vector<std::string> f = fields_of(lines[0]);
    ASSERT_EQ(f.size(), record_field_count);
    EXPECT_EQ(f[record_field_at("outcome")], line);
    EXPECT_EQ(f[record_field_at("stage")], "0");
    EXPECT_EQ(f[record_field_at("eeprom_file")], row.image);
    EXPECT_EQ(f[record_field_at("operation")], "write");
  }
  // Told, it is written, and said; the board comes up as the bare chip.
  const CommandRun told = run_board({"write", "--unbootable", "a.bix", "text.iic"});
  EXPECT_EQ(told.status, 0) << told.err;
  EXPECT_EQ(told.err, as_board_says(no_firmware_line(
                          "text.iic", std::string(bare_chip_fate) + "; written as told (--unbootable)")));
  EXPECT_TRUE(told.out.ends_with("Write successful.\n")) << told.out;
  EXPECT_EQ(run_board({"list"}).out, "1-1  04b4:8613  a bare chip  free  no serial number\n");
}

TEST_F(BoardCommand, WriteKeepsTheOldEepromFirstAndFailsAVerificationThatFails) {
  remaster("1234");
  const std::vector<uint8_t> remastered = sim_file("eeprom.bin");
  const std::vector<uint8_t> other = eeprom_holding("OTHER");
  folder.write("other.iic", other);
  std::filesystem::create_directory(folder.file("kept"));
  const CommandRun r = run_board({"write", "a.bix", "other.iic"}, "wait=0", {"VELLAMOR_BACKUP=kept"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sim_file("eeprom.bin"), other);
  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(folder.file("kept")))
    kept.push_back(entry.path().filename().string());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].rfind("1234_1-1_", 0), 0u) << "named by the serial the board presented, and its port";
  EXPECT_EQ(folder.read("kept/" + kept[0]), remastered);

  // A byte that reads back other than written.
  const CommandRun stuck =
      run_board({"write", "a.bix", "b.iic"}, "wait=0,stuck_at=0x123", {"VELLAMOR_RECORD=record.tsv"});
  EXPECT_EQ(stuck.status, 1);
  EXPECT_TRUE(stuck.out.ends_with("Verifying new EEPROM image ... \n\n*** ERROR: EEPROM verification failed! ***\a\n"))
      << stuck.out;
  const std::vector<std::string> lines = file_lines(folder.file("record.tsv"));
  ASSERT_EQ(lines.size(), 1u);
  // Failed in the verification, stage 7.
  EXPECT_NE(lines[0].find("\t*** ERROR: EEPROM verification failed! ***\t1\tsimulated\t\t7\t\twrite\t"),
            std::string::npos)
      << lines[0];
}

TEST_F(BoardCommand, VerifyComparesWithTheImageStampedWithTheBoardsSerial) {
  remaster("1234");
  const CommandRun r = run_board({"verify", "a.bix", "b.iic"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, connected_to_the_instrument("1234") + ram_stage("1234") +
                       "\nLoading new EEPROM image from b.iic ... Done (700 bytes)\n"
                       "EEPROM serial number placeholder found at offset 0x40\n"
                       // It says it stamps the image only to compare it: verify writes nothing.
                       "Stamping the EEPROM image for the comparison, not to be written, with serial number: "
                       "[1234]\n" +
                       back_as("1234") + read_whole + "EEPROM holds b.iic (700 bytes)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(eeprom_writes(trace()).empty()) << "verify writes nothing";

  // One byte changed, then one beyond the image, which is not compared.
  std::vector<uint8_t> changed = sim_file("eeprom.bin");
  changed[0x123] ^= 0x5A;
  changed[4000] ^= 0x5A;
  folder.write("sim/eeprom.bin", changed);
  const CommandRun one = run_board({"verify", "a.bix", "b.iic"});
  EXPECT_EQ(one.status, 1);
  EXPECT_TRUE(one.out.ends_with(read_whole + "EEPROM differs from b.iic: first at offset 0x123, 1 of its 700 bytes "
                                             "differ\n"))
      << one.out;
  EXPECT_EQ(sim_file("eeprom.bin"), changed);

  // Stamped with the serial asked instead, the image differs where the serial does.
  changed[0x123] ^= 0x5A;
  folder.write("sim/eeprom.bin", changed);
  const CommandRun asked = run_board({"verify", "a.bix", "b.iic", "/ser:1299"});
  EXPECT_EQ(asked.status, 1);
  EXPECT_NE(asked.out.find("Writing new RAM serial number: [1299]\n"), std::string::npos) << asked.out;
  EXPECT_TRUE(asked.out.ends_with("EEPROM differs from b.iic: first at offset 0x46, 2 of its 700 bytes differ\n"))
      << asked.out;
  EXPECT_EQ(run_board({"verify", "a.bix", "b.iic", "-SER=1234"}).status, 0);
}

// A board that presents no serial gets a RAM image without one, and only
// its port says it is the board loaded; the image is compared unstamped.
TEST_F(BoardCommand, VerifyOfABoardThatPresentsNoSerial) {
  const CommandRun r = run_board({"verify", "a.bix", "b.iic"}, "wait=0,iserial=0");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "vellamor-board: the board at port 1-1 presents no serial number an image can hold, so the RAM image is "
            "loaded, and b.iic compared, unstamped\n" +
                as_board_says(port_only_line("1-1")));
  EXPECT_EQ(r.out.find("placeholder found"), std::string::npos) << r.out;
  // The maker's boot image against b.iic.
  EXPECT_NE(r.out.find("EEPROM differs from b.iic: first at offset 0x1, "), std::string::npos) << r.out;
}

TEST_F(BoardCommand, NeverChoosesAmongBoards) {
  std::filesystem::create_directory(folder.file("sim"));
  folder.write("sim/eeprom-1-2.bin", sim::finished_eeprom(settings_of("serial=FIN")));
  const std::vector<std::vector<std::string>> operations = {
      {"read", "a.bix", "kept.iic"}, {"verify", "a.bix", "b.iic"}, {"write", "a.bix", "b.iic"}};
  for (const std::vector<std::string>& args : operations) {
    SCOPED_TRACE(args[0]);
    const CommandRun r = run_board(args, "wait=0,boards=2");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, refused_choice({"1-1  151f:0023  the maker's firmware  free  serial SIM00001",
                                     "1-2  16d0:05b4  the instrument        free  serial FIN"}));
    EXPECT_TRUE(trace().empty());
    EXPECT_FALSE(std::filesystem::exists(folder.file("kept.iic")));
  }
  // The other run's board is none to choose: its own is taken.
  {
    PortHolder other(usb::port_lock_path(folder.file("sim"), "1-1"));
    const CommandRun r = run_board({"read", "a.bix", "kept.iic"}, "wait=0,boards=2");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(folder.read("kept.iic"), sim_file("eeprom-1-2.bin"));
  }
  std::filesystem::remove(folder.file("kept.iic"));
  const CommandRun pinned = run_board({"read", "a.bix", "kept.iic"}, "wait=0,boards=2", {"VELLAMOR_PORT=1-2"});
  EXPECT_EQ(pinned.status, 0) << pinned.err;
  EXPECT_EQ(folder.read("kept.iic"), sim_file("eeprom-1-2.bin"));
}

// A bare chip may be the board meant: beside it, the one other board is no
// choice either, and nothing is sent to either.
TEST_F(BoardCommand, ABareChipCountsAmongTheBoardsToChooseFrom) {
  std::filesystem::create_directory(folder.file("sim"));
  const std::vector<uint8_t> erased(8192, 0xFF);
  folder.write("sim/eeprom.bin", erased);
  folder.write("kept1.iic", sim::finished_eeprom(settings_of("serial=KEPT1")));
  const CommandRun r = run_board({"write", "a.bix", "kept1.iic"}, "wait=0,boards=2");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, refused_choice({"1-1  04b4:8613  a bare chip           free  no serial number",
                                   "1-2  151f:0023  the maker's firmware  free  serial SIM00001"}));
  EXPECT_TRUE(trace().empty());
  EXPECT_EQ(sim_file("eeprom.bin"), erased);
  EXPECT_EQ(sim_file("eeprom-1-2.bin"), new_board_eeprom());
  // Pinned to it, the bare chip gets the image.
  const CommandRun pinned = run_board({"write", "a.bix", "kept1.iic"}, "wait=0,boards=2", {"VELLAMOR_PORT=1-1"});
  EXPECT_EQ(pinned.status, 0) << pinned.err;
  const std::vector<uint8_t> kept1 = folder.read("kept1.iic");
  EXPECT_EQ(sim_file("eeprom.bin"), eeprom_after_write(erased, kept1, static_cast<int>(kept1.size())));
}

TEST_F(BoardCommand, ListShowsEveryBoardWithinReach) {
  std::filesystem::create_directory(folder.file("sim"));
  folder.write("sim/eeprom-1-2.bin", sim::finished_eeprom(settings_of("serial=FIN")));
  folder.write("sim/eeprom-1-3.bin", std::vector<uint8_t>(8192, 0xFF));
  folder.write("sim/eeprom-1-4.bin", sim::finished_eeprom(settings_of("serial=HELD")));
  const std::string boards =
      "1-1  151f:0023  the maker's firmware  free           serial SIM00001\n"
      "1-2  16d0:05b4  the instrument        free           serial FIN\n"
      "1-3  04b4:8613  a bare chip           free           no serial number\n";
  {
    PortHolder other(usb::port_lock_path(folder.file("sim"), "1-4"));
    const CommandRun r = run_board({"list"}, "wait=0,boards=4");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, boards + "1-4  16d0:05b4  the instrument        held by a run  serial not read\n");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(trace().empty()) << "list sends no request";
  // Pinned, only the board at its port.
  const CommandRun pinned = run_board({"list"}, "wait=0,boards=4", {"VELLAMOR_PORT=1-3"});
  EXPECT_EQ(pinned.out, "1-3  04b4:8613  a bare chip  free  no serial number\n");

  const CommandRun none = run_board({"list"}, "wait=0,boards=0");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "No board found\n");
  EXPECT_EQ(none.err, as_board_says(no_simulated_board_line()));
}

TEST_F(BoardCommand, VersionHelpAndCommandLinesItRefuses) {
  const CommandRun version = run_board({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("vellamor-board ") + project_version() + "\n");
  const CommandRun help = run_board({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: vellamor-board list\n", 0), 0u) << help.out;
  const struct {
    std::vector<std::string> args;
    const char* err;
  } refused[] = {
      {{}, "no operation given"},
      {{"remaster"}, "\"remaster\" is no operation"},
      {{"list", "1-1"}, "list takes no arguments"},
      {{"inspect"}, "inspect needs an image"},
      {{"read", "a.bix"}, "read needs the RAM image and the file to save the EEPROM in"},
      {{"write", "b.iic", "a.bix"}, "the RAM image's name \"b.iic\" lacks \".bix\""},
      {{"verify", "a.bix", "kept.bin"}, "the EEPROM image's name \"kept.bin\" lacks \".iic\""},
      {{"verify", "a.bix", "b.iic", "/x=1"}, "unknown option \"/x=1\""},
      {{"verify", "a.bix", "b.iic", "/opt:B"},
       "/opt: goes with /ser: only: without it the serial is the one the board presents"},
      {{"write", "a.bix", "b.iic", "/ser:1"}, "write needs the RAM image and an EEPROM image"},
      {{"\x1b[2J"}, "\"?[2J\" is no operation"},
      {{"boot-image", "fw.bix"}, "boot-image needs the firmware and the file to save the boot image in"},
      {{"boot-image", "b.iic", "c.iic"},
       "the firmware's name \"b.iic\" has \".iic\": boot-image takes a firmware, not an EEPROM image"},
      {{"boot-image", "a.bix", "out.bin"}, "the boot image's name \"out.bin\" lacks \".iic\""},
      {{"boot-image", "a.bix", "o.iic", "--pair", "16d0"},
       "--pair \"16d0\" is no vendor/product pair: VID:PID, each 1 to 4 hexadecimal digits"},
      {{"boot-image", "a.bix", "o.iic", "--pair=16d0:5b4x"},
       "--pair \"16d0:5b4x\" is no vendor/product pair: VID:PID, each 1 to 4 hexadecimal digits"},
      {{"boot-image", "a.bix", "o.iic", "--pair", "0000:05b4"},
       "--pair \"0000:05b4\" has an ID of 0000 or FFFF, which no device presents"},
      {{"boot-image", "a.bix", "o.iic", "--pair", "16d0:FFFF"},
       "--pair \"16d0:FFFF\" has an ID of 0000 or FFFF, which no device presents"},
      {{"boot-image", "a.bix", "o.iic", "--device", "01A0"},
       "--device \"01A0\" is no release number: 1 to 4 decimal digits, as BCD (0100 for 1.00)"},
      {{"boot-image", "a.bix", "o.iic", "--device"}, "--device needs a value"},
      {{"boot-image", "a.bix", "o.iic", "--disconnect=1"}, "--disconnect takes no value"},
      {{"boot-image", "a.bix", "o.iic", "--c2"}, "unknown option \"--c2\""},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.err);
    const CommandRun r = run_board(c.args, "wait=0", {"VELLAMOR_RECORD=record.tsv"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("vellamor-board: ") + c.err + "; see vellamor-board --help\n");
  }
  EXPECT_FALSE(std::filesystem::exists(folder.file("sim")));
  EXPECT_FALSE(std::filesystem::exists(folder.file("record.tsv")));
  // A bad setting first, as for vellamor.
  const CommandRun bad = run_board({"list"}, "wait=0", {"VELLAMOR_RECONNECT=pol"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "vellamor-board: VELLAMOR_RECONNECT: \"pol\" is neither \"wait\" nor \"poll\"\n");
}

}  // namespace
