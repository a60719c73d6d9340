// Whole remasters on the simulated board: what the technician reads, the
// exit status, what the board was sent and what it holds afterwards.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "fx2image/image_file.h"
#include "record/run_record.h"
#include "tests/fifo_guard.h"
#include "tests/support/console.h"
#include "tests/support/remaster_fixture.h"
#include "tests/support/station_rows.h"

namespace {

// The connection line shows the serial number up to its first blank, the
// descriptor dump all of it.
std::string success_tail(const std::string& serial) {
  return "\nProgramming FX2 8051 RAM ... Done\nReconnecting (10 seconds) ... " +
         instrument_found(serial.substr(0, serial.find(' '))) + "\n" +
         "Writing new EEPROM image b.iic ... Done\n"
         "Verifying new EEPROM image ... Remaster successful.\n\nNew device descriptor:\n" +
         instrument_dump("0x3 (" + serial + ")");
}

std::string ram_chunk(int offset, int n, int moved) {
  char line[64];
  std::snprintf(line, sizeof line, "40 A0 %04X 0000 %04X %d", offset, n, moved);
  return line;
}

TEST_F(Remaster, FromTheMakersFirmwareToAVerifiedInstrument) {
  CommandRun r = run({"a.bix", "b.iic", "/ser=1234", "/opt=X"});
  EXPECT_EQ(r.out, through_images("1234 X") + success_tail("1234 X"));
  EXPECT_EQ(r.status, 0);
  // b.iic holds no boot image: stage 3 says so, and the run goes on.
  EXPECT_EQ(r.err, no_firmware_line());

  // The EEPROM holds the stamped image, then what it held before.
  EXPECT_EQ(sim_file("eeprom.bin"), eeprom_holding("1234 X"));
  std::vector<uint8_t> memory = sim_file("ram.bin");
  std::vector<uint8_t> ram_stamped = stamped(ram, 0x100, "1234 X");
  ASSERT_EQ(memory.size(), 16384u);
  EXPECT_TRUE(std::equal(ram_stamped.begin(), ram_stamped.end(), memory.begin()));
  // The files on disk are never changed.
  EXPECT_EQ(folder.read("a.bix"), ram);
  EXPECT_EQ(folder.read("b.iic"), eeprom);

  std::vector<std::string> expected_trace{"40 A0 E600 0000 0001 1",   ram_chunk(0, 1024, 1024),
                                          ram_chunk(0x400, 476, 476), "40 A0 E600 0000 0001 1",
                                          "40 D3 0000 0000 0000 0",   "40 D9 0000 0001 0001 1"};
  // Byte 0 erased, the blocks from 32 up, the first block last.
  for (int a = 32; a < 700; a += 32) {
    char line[64];
    int n = 700 - a < 32 ? 700 - a : 32;
    std::snprintf(line, sizeof line, "40 D9 %04X %04X %04X %d", a, n, n, n);
    expected_trace.push_back(line);
  }
  expected_trace.push_back("40 D9 0000 0020 0020 32");
  for (int a = 0; a < 8192; a += 32) {
    char line[64];
    std::snprintf(line, sizeof line, "C0 D9 %04X 0020 0020 32", a);
    expected_trace.push_back(line);
  }
  EXPECT_EQ(trace(), expected_trace);
}

// A remastered board boots from its EEPROM: the next run finds the
// instrument with the serial stamped last, unless start= says otherwise.
// With several boards, each keeps its own EEPROM. The runs go in order on
// the same simulated boards.
TEST_F(Remaster, NextRunFindsWhatTheBoardBecame) {
  // A boot image: header (the instrument's pair), one record of the
  // firmware at 0, the record that releases the 8051.
  std::vector<uint8_t> firmware = image_bytes(600, 0x40, 2);
  eeprom = {0xC2, 0xD0, 0x16, 0xB4, 0x05, 0x01, 0x00, 0x04, 0x02, 0x58, 0x00, 0x00};
  eeprom.insert(eeprom.end(), firmware.begin(), firmware.end());
  eeprom.insert(eeprom.end(), {0x80, 0x01, 0xE6, 0x00, 0x00});
  folder.write("b.iic", eeprom);
  const std::string maker = banner() + maker_found() + "\nCurrent device descriptor:\n" + oem_dump();
  auto instrument = [](const std::string& serial) {
    return banner() + instrument_found(serial) + "\nCurrent device descriptor:\n" +
           instrument_dump("0x3 (" + serial + ")");
  };
  const struct {
    const char* settings;
    const char* port;
    const char* serial;
    std::string head;
  } runs[] = {
      {"wait=0", "", "FIRST", maker},
      {"wait=0", "", "SECOND", instrument("FIRST")},
      {"wait=0,start=oem", "", "THIRD", maker},
      {"wait=0,start=instrument", "", "FOURTH", instrument("SIM00001")},
      {"wait=0,boards=2", "1-2", "FIFTH", maker},
      {"wait=0,boards=2", "1-2", "SIXTH", instrument("FIFTH")},
      {"wait=0,boards=2", "1-1", "SEVENTH", instrument("FOURTH")},
  };
  for (const auto& run_case : runs) {
    SCOPED_TRACE(run_case.serial);
    std::vector<std::string> env;
    if (*run_case.port) env.push_back(std::string("VELLAMOR_PORT=") + run_case.port);
    CommandRun r = run({"a.bix", "b.iic", std::string("/ser=") + run_case.serial}, run_case.settings, env);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.substr(0, run_case.head.size()), run_case.head);
    EXPECT_TRUE(r.out.ends_with(success_tail(run_case.serial))) << r.out;
  }
  for (const auto& [file, serial] : {std::pair{"eeprom.bin", "SEVENTH"}, std::pair{"eeprom-1-2.bin", "SIXTH"}}) {
    std::vector<uint8_t> expected = stamped(eeprom, 0x4C, serial);
    expected.resize(8192, 0xFF);
    EXPECT_TRUE(sim_file(file) == expected) << file << " does not hold the image stamped " << serial;
  }
}

// Whatever bytes the serial has, the board comes back with exactly that
// serial; the terminal sees its control characters as '?'.
TEST_F(Remaster, SerialOfAnyBytesComesBackFromTheBoard) {
  const struct {
    std::string serial, shown;
  } cases[] = {
      {"\xE9t\xE9", "\xE9t\xE9"},
      {"A\tB\x1b[2J\x7F\x9B\xA0\xFF", "A?B?[2J??\xA0\xFF"},
      {"\x01\x1F", "??"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    std::filesystem::remove_all(folder.file("sim"));
    CommandRun r = run({"a.bix", "b.iic", "/ser=" + c.serial});
    EXPECT_EQ(r.out, through_images(c.serial) + success_tail(c.shown));
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(Remaster, FromAnInstrumentAndWithTheWholeProgramMemory) {
  ram = image_bytes(16384, 16384 - 66, 5);  // the placeholder ends with the last byte
  folder.write("a.bix", ram);
  CommandRun r = run({"a.bix", "b.iic", "-SER:AbC"}, "wait=0,start=instrument,serial=OLD 1");
  EXPECT_EQ(r.status, 0);
  const std::string head = banner() + instrument_found("OLD") + "\nCurrent device descriptor:\n" +
                           instrument_dump("0x3 (OLD 1)") +
                           "\nLoading new 8051 RAM image from a.bix ... Done (16384 bytes)\n"
                           "RAM serial number placeholder found at offset 0x3FBE\n"
                           "Writing new RAM serial number: [AbC]\n";
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  std::vector<std::string> t = trace();
  ASSERT_GE(t.size(), 18u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(t[1 + i], ram_chunk(i * 1024, 1024, 1024));
  EXPECT_EQ(sim_file("ram.bin"), stamped(ram, 16384 - 66, "AbC"));
}

// Standard output is the same as ever; the next steps go to standard error.
TEST_F(Remaster, NoBoardAtAllSaysWhatToDoNext) {
  CommandRun r = run({"a.bix", "b.iic", "/ser=1"}, "wait=0,boards=0");
  EXPECT_EQ(r.out, banner() + no_board_found());
  EXPECT_EQ(r.err, no_simulated_board_line());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(trace().empty());
}

TEST_F(Remaster, DifferenceBeyondTheImageDoesNotFailTheVerification) {
  CommandRun r = run({"a.bix", "b.iic", "/ser=1"}, "wait=0,stuck_at=700");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, through_images("1") + success_tail("1"));
}

TEST_F(Remaster, OptionsAreEditedAndTheLastSerialWins) {
  struct Case {
    std::vector<std::string> options;
    std::string serial;
    std::string cut = "";  // what the warning says was left out
  } cases[] = {
      {{"-SER:1234", "-Opt:x"}, "1234 x"},
      {{"/ser=12", "/ser=3"}, "3"},
      {{"/Opt=ab", "/sEr=9"}, "9 ab"},
      {{"/ser=%s%n\\x"}, "%s%n\\x"},
      // The serial holds 31 characters, of the number and the option
      // together; what it cannot hold is cut, and said.
      {{"/ser=" + std::string(40, '7')}, std::string(31, '7'), std::string(9, '7')},
      {{"/ser=" + std::string(31, '7'), "/opt=B"}, std::string(31, '7'), " B"},
      {{"/ser=" + std::string(30, '7'), "/opt=B"}, std::string(30, '7') + " ", "B"},
      {{"/ser=5", "/opt=" + std::string(29, 'o') + "cut"}, "5 " + std::string(29, 'o'), "cut"},
      {{"/ser=" + std::string(40, '7'), "/ser=5"}, "5"},
      {{"/ser=" + std::string(31, '7') + "\x1b[2J"}, std::string(31, '7'), "?[2J"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    std::vector<std::string> args{"a.bix", "b.iic"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    new_board();
    CommandRun r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, through_images(c.serial).size()), through_images(c.serial));
    EXPECT_EQ(
        r.err,
        (c.cut.empty() ? "" : "vellamor: the serial number is cut to 31 characters: \"" + c.cut + "\" is left out\n") +
            no_firmware_line());
  }
}

TEST_F(Remaster, EmptySerialMakesOneFromTheStationAndTheDate) {
  folder.write("station.txt", "7\n");
  CommandRun r = run({"a.bix", "b.iic", "/ser=12", "/ser="}, "wait=0", {"LC_ALL=de_DE.UTF-8", "LANG=de_DE.UTF-8"});
  EXPECT_EQ(r.status, 0);
  const std::string serial = serial_printed(r.out);
  // Digits, a point and six decimals, whatever the locale says.
  ASSERT_GE(serial.size(), 8u);
  EXPECT_EQ(serial[serial.size() - 7], '.') << serial;
  EXPECT_EQ(serial.find_first_not_of("0123456789."), std::string::npos) << serial;
  // Seven times a Modified Julian Date of this century.
  double value = std::stod(serial);
  EXPECT_GT(value, 7 * 51544.0);
  EXPECT_LT(value, 7 * 88069.0);
}

TEST_F(Remaster, BadStationFileEndsBeforeTheBoardIsTouched) {
  CommandRun r = run({"a.bix", "b.iic"});
  EXPECT_EQ(r.out, banner() + "Error: station.txt not found\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(trace().empty());
  folder.write("station.txt", "  7\n");
  r = run({"a.bix", "b.iic"});
  EXPECT_EQ(r.out, banner() + "Error: couldn't read valid station ID from station.txt\n");
  EXPECT_EQ(r.status, 1);
  // A station number whose serial is the same at any date: every board
  // would get it.
  for (const char* station : {"0", "0\n", "-0", "0x10", "1e-12", "-1e-12"}) {
    SCOPED_TRACE(station);
    folder.write("station.txt", std::string(station));
    r = run({"a.bix", "b.iic"});
    EXPECT_EQ(r.out, banner() + "Error: couldn't read valid station ID from station.txt\n");
    const std::string line = std::string(station).substr(0, std::string(station).find('\n'));
    const char* product = station[0] == '-' ? "-0.000000" : "0.000000";
    EXPECT_EQ(r.err, "vellamor: station.txt: the station number \"" + line + "\" makes the serial " + product +
                         " at any date: every board would get that one\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(trace().empty());
  }
  // One whose serial moves on more slowly than once a second: runs that
  // far apart would share one.
  const struct {
    const char* station;
    const char* every;
  } slow[] = {{"0.001", "86.4"}, {"1e-6", "86400.0"}, {"-0.05", "1.7"}};
  for (const auto& row : slow) {
    SCOPED_TRACE(row.station);
    folder.write("station.txt", std::string(row.station) + "\n");
    r = run({"a.bix", "b.iic"});
    EXPECT_EQ(r.out, banner() + "Error: couldn't read valid station ID from station.txt\n");
    EXPECT_EQ(r.err, "vellamor: station.txt: the station number \"" + std::string(row.station) +
                         "\" makes a new serial only every " + row.every +
                         " seconds: runs less far apart would get one serial; a station number of 0.0865 or more (or "
                         "-0.0865 or less) makes a new one every second\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(trace().empty());
  }
}

// Each byte of a serial's text is a character of the board's serial: one
// typed in UTF-8 is stamped as other characters, and more, which is said.
TEST_F(Remaster, ASerialWithBytesOutsideAsciiIsSaid) {
  const std::string said =
      "vellamor: the serial number holds bytes outside ASCII, and each is stamped as a character of its own: the "
      "board will present \"\xC3\x83\xC2\xA9t\xC3\x83\xC2\xA9\", 5 characters\n";
  CommandRun r = run({"a.bix", "b.iic", "/ser:\xC3\xA9t\xC3\xA9"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, said + no_firmware_line());
  // The option's bytes alike; an ASCII serial says nothing.
  new_board();
  r = run({"a.bix", "b.iic", "/ser:1", "/opt:\xC3\xA9"});
  EXPECT_NE(r.err.find("present \"1 \xC3\x83\xC2\xA9\", 4 characters"), std::string::npos) << r.err;
  new_board();
  EXPECT_EQ(run({"a.bix", "b.iic", "/ser:ete"}).err, no_firmware_line());
}

// Where letter case tells two files apart, the one named is loaded, and
// the console names it, as the record does with its hash.
TEST_F(Remaster, TwoFilesApartByLetterCaseAreNamedAsGiven) {
  folder.write("Fw.iic", bootable_eeprom_image());
  folder.write("fw.iic", eeprom);
  const CommandRun r = run({"a.bix", "Fw.iic", "/ser=5"}, "wait=0", {"VELLAMOR_RECORD=record.tsv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nLoading new EEPROM image from Fw.iic ... Done (700 bytes)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Writing new EEPROM image Fw.iic ... Done\n"), std::string::npos) << r.out;
  const std::vector<std::string> f = fields_of(file_lines(folder.file("record.tsv")).at(0));
  const std::vector<uint8_t> loaded = folder.read("Fw.iic");
  EXPECT_EQ(f[record_field_at("eeprom_file")], "Fw.iic");
  EXPECT_EQ(f[record_field_at("eeprom_sha256")], sha256_hex(loaded.data(), loaded.size()));
  EXPECT_EQ(sim_file("eeprom.bin"), eeprom_after_write(new_board_eeprom(), stamped(loaded, 0x40, "5"), 700));
}

TEST_F(Remaster, NamesAreLowerCasedYetTheFilesAreFound) {
  std::filesystem::rename(folder.file("a.bix"), folder.file("FW.BIX.OLD"));
  std::filesystem::rename(folder.file("b.iic"), folder.file("B.IIC"));
  CommandRun r = run({"FW.BIX.OLD", "B.IIC", "/ser=5"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\nLoading new 8051 RAM image from fw.bix.old ... Done (1500 bytes)\n"), std::string::npos);
  EXPECT_NE(r.out.find("Writing new EEPROM image b.iic ... Done\n"), std::string::npos);
}

TEST_F(Remaster, NameAsGivenIsPreferred) {
  // Both names are there: the one the user typed is loaded, and the
  // messages show it.
  std::vector<uint8_t> named = image_bytes(1200, 0x80, 7);
  folder.write("A.BIX", named);
  CommandRun r = run({"A.BIX", "b.iic", "/ser=5"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("from A.BIX ... Done (1200 bytes)\nRAM serial number placeholder found at offset 0x80\n"),
            std::string::npos);
  std::vector<uint8_t> memory = sim_file("ram.bin");
  std::vector<uint8_t> expected = stamped(named, 0x80, "5");
  ASSERT_GE(memory.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), memory.begin()));

  // Only the lower-cased name is there: it stands in for the one typed.
  new_board();
  r = run({"a.bix", "B.IIC", "/ser=5"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("from b.iic ... Done (700 bytes)\n"), std::string::npos);
}

// What is no regular file is a file that cannot be read, and never blocks:
// before, a FIFO's open waited for a writer with the board connected.
TEST_F(Remaster, FilesThatAreNoRegularFilesCannotBeRead) {
  const std::string head = banner() + maker_found() + "\nCurrent device descriptor:\n" + oem_dump();
  const std::string ram_fails = "\nLoading new 8051 RAM image from a.bix ... Couldn't open file\n";
  const std::string eeprom_fails = "\nLoading new EEPROM image from b.iic ... Couldn't open file\n";
  const std::string ram_loaded =
      "\nLoading new 8051 RAM image from a.bix ... Done (1500 bytes)\n"
      "RAM serial number placeholder found at offset 0x100\n"
      "Writing new RAM serial number: [5]\n";
  struct Case {
    const char* file;
    bool fifo;  // else a directory
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"a.bix", true, {"a.bix", "b.iic", "/ser=5"}, head + ram_fails},
      {"b.iic", true, {"a.bix", "b.iic", "/ser=5"}, head + ram_loaded + eeprom_fails},
      {"A.BIX", true, {"A.BIX", "b.iic", "/ser=5"}, head + replaced(ram_fails, "a.bix", "A.BIX")},
      {"a.bix", false, {"a.bix", "b.iic", "/ser=5"}, head + ram_fails},
      {"station.txt", true, {"a.bix", "b.iic"}, banner() + "Error: station.txt not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.fifo ? " as a FIFO" : " as a folder"));
    std::filesystem::remove_all(folder.file("sim"));
    std::filesystem::remove(folder.file(c.file));
    CommandRun r;
    if (c.fifo) {
      FifoGuard fifo(folder.file(c.file));
      r = run(c.args);
    } else {
      std::filesystem::create_directory(folder.file(c.file));
      r = run(c.args);
    }
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    // Nothing but the connection has reached the board.
    EXPECT_TRUE(trace().empty());
    std::filesystem::remove_all(folder.file(c.file));
    SetUp();
  }

  // The simulated board's own EEPROM file: one line on stderr, nothing else.
  std::filesystem::remove_all(folder.file("sim"));
  std::filesystem::create_directory(folder.file("sim"));
  FifoGuard fifo(folder.file("sim/eeprom.bin"));
  CommandRun r = run({"a.bix", "b.iic", "/ser=5"});
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("eeprom.bin"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.status, 1);
}

std::vector<uint8_t> padded(std::vector<uint8_t> image, std::size_t size, uint8_t padding) {
  image.resize(size, padding);
  return image;
}

TEST_F(Remaster, UnusableImagesEndTheRun) {
  struct Case {
    std::vector<uint8_t> ram;
    std::string tail;
    std::vector<uint8_t> eeprom = {};  // empty: the fixture's
    std::string err = "";
  };
  const std::string ram_loaded =
      "\nLoading new 8051 RAM image from a.bix ... Done (1500 bytes)\n"
      "RAM serial number placeholder found at offset 0x100\nWriting new RAM serial number: [5]\n";
  // Bytes beyond the board's memory that are not padding would be cut off:
  // such an image is refused with its whole size, before the board gets any of it.
  const Case cases[] = {
      {image_bytes(66, 0, 1), "\nLoading new 8051 RAM image from a.bix ... \nInvalid RAM image a.bix (66 bytes)\n"},
      {{}, "\nLoading new 8051 RAM image from a.bix ... \nInvalid RAM image a.bix (0 bytes)\n"},
      {image_bytes(16385, 0x100, 1),
       "\nLoading new 8051 RAM image from a.bix ... \nInvalid RAM image a.bix (16385 bytes)\n"},
      {image_bytes(20000, 0x100, 1),
       "\nLoading new 8051 RAM image from a.bix ... \nInvalid RAM image a.bix (20000 bytes)\n"},
      {padded(image_bytes(16384, 0x100, 1), 3 << 20, 0xFF),
       "\nLoading new 8051 RAM image from a.bix ... \nInvalid RAM image a.bix (3145728 bytes)\n",
       {},
       "vellamor: a.bix: the file has more than the 1048576 bytes an image file may have, and is not read\n"},
      // A placeholder that runs past the memory is said wherever it begins.
      {image_bytes(16410, 16384 - 40, 1),
       "\nLoading new 8051 RAM image from a.bix ... \nInvalid RAM image a.bix (16410 bytes)\n",
       {},
       "vellamor: a.bix: a serial-number placeholder at 0x3FD8 runs beyond the 16384 bytes the image may hold\n"},
      // The placeholder's last byte, 0x00, beyond the memory, and 0x00 behind
      // it: no padding, or the image would go to the board unstamped.
      {padded(image_bytes(16385, 16384 - 65, 1), 16484, 0x00),
       "\nLoading new 8051 RAM image from a.bix ... \nInvalid RAM image a.bix (16484 bytes)\n",
       {},
       "vellamor: a.bix: a serial-number placeholder at 0x3FBF runs beyond the 16384 bytes the image may hold\n"},
      {ram, ram_loaded + "\nLoading new EEPROM image from b.iic ... \nInvalid EEPROM image b.iic (9000 bytes)\n",
       image_bytes(9000, 0x40, 2)},
      {ram, ram_loaded + "\nLoading new EEPROM image from b.iic ... \nInvalid EEPROM image b.iic (8193 bytes)\n",
       padded(image_bytes(8192, 0x40, 2), 8193, 0x01)},
  };
  const std::string head = banner() + maker_found() + "\nCurrent device descriptor:\n" + oem_dump();
  const std::vector<uint8_t> fixture_eeprom = eeprom;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    std::filesystem::remove_all(folder.file("sim"));
    folder.write("a.bix", c.ram);
    folder.write("b.iic", c.eeprom.empty() ? fixture_eeprom : c.eeprom);
    CommandRun r = run({"a.bix", "b.iic", "/ser=5"});
    EXPECT_EQ(r.out, head + c.tail);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(trace().empty());
  }
  folder.write("b.iic", fixture_eeprom);
  std::filesystem::remove(folder.file("a.bix"));
  CommandRun r = run({"a.bix", "b.iic", "/ser=5"});
  EXPECT_EQ(r.out, head + "\nLoading new 8051 RAM image from a.bix ... Couldn't open file\n");
  EXPECT_EQ(r.status, 1);
  // Only the connection has reached the board.
  EXPECT_TRUE(trace().empty());
}

// Started with standard descriptors closed, the command's own files must not
// take their place: trace.log on a closed 1 would receive the report.
TEST_F(Remaster, ClosedStandardDescriptorsTakeNoFile) {
  const std::vector<std::vector<int>> closings = {{1}, {2}, {0, 1, 2}, {1, 2}};
  for (const std::vector<int>& closed : closings) {
    std::string which;
    for (int fd : closed) which += std::to_string(fd) + " ";
    SCOPED_TRACE("closed: " + which);
    std::filesystem::remove_all(folder.file("sim"));
    CommandRun r = run_vellamor({"a.bix", "b.iic", "/ser=5"},
                                {.env = {"VELLAMOR_BOARD=sim", "VELLAMOR_SIM=wait=0", "VELLAMOR_SIM_DIR=sim"},
                                 .folder = folder.path(),
                                 .closed = closed});
    EXPECT_EQ(r.status, 0);
    const bool out_closed = std::find(closed.begin(), closed.end(), 1) != closed.end();
    const bool err_closed = std::find(closed.begin(), closed.end(), 2) != closed.end();
    EXPECT_EQ(r.out, out_closed ? "" : through_images("5") + success_tail("5"));
    EXPECT_EQ(r.err, err_closed ? "" : no_firmware_line());
    const std::vector<std::string> lines = trace();
    // 1 + 2 RAM chunks + 1, re-enumeration, byte 0 and 22 blocks written, 256 read.
    EXPECT_EQ(lines.size(), 284u);
    for (const std::string& line : lines) {
      unsigned type, request, value, index, length;
      int moved;
      char rest;
      EXPECT_EQ(std::sscanf(line.c_str(), "%2X %2X %4X %4X %4X %d%c", &type, &request, &value, &index, &length, &moved,
                            &rest),
                6)
          << "not a trace line: " << line;
    }
  }
}

TEST_F(Remaster, NamesAreShownAsTheyAreNeverAsFormats) {
  folder.write("x%s%n\\q.bix", ram);
  CommandRun r = run({"x%s%n\\q.bix", "%d\\b.iic", "/ser=5"});
  EXPECT_NE(r.out.find("\nLoading new 8051 RAM image from x%s%n\\q.bix ... Done (1500 bytes)\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nLoading new EEPROM image from %d\\b.iic ... Couldn't open file\n"), std::string::npos);
  EXPECT_EQ(r.status, 1);
}

TEST_F(Remaster, ImageWithoutPlaceholderGoesUnstampedAfterThePause) {
  // The whole program memory, and padding behind it, which is left out.
  ram = padded(image_bytes(16384, -1, 1), 20000, 0xFF);
  folder.write("a.bix", ram);
  CommandRun r = run({"a.bix", "b.iic", "/ser=5"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\nLoading new 8051 RAM image from a.bix ... Done (16384 bytes)\n"
                       "WARNING: RAM placeholder string not found!  No serial number will be written\n"
                       "Press a key...\n\a"
                       "\nLoading new EEPROM image from b.iic ... Done (700 bytes)\n"
                       "EEPROM serial number placeholder found at offset 0x40\n"),
            std::string::npos);
  ram.resize(16384);
  EXPECT_EQ(sim_file("ram.bin"), ram);
}

TEST_F(Remaster, PlaceholderBeyondTheBufferRefusesTheImage) {
  eeprom = image_bytes(9000, 8192 - 40, 2);  // cut by the 8192-byte EEPROM
  folder.write("b.iic", eeprom);
  CommandRun r = run({"a.bix", "b.iic", "/ser=5"});
  EXPECT_NE(r.out.find("\nLoading new EEPROM image from b.iic ... \nInvalid EEPROM image b.iic (9000 bytes)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(trace().empty());
}

// Padding behind the board's memory is left out: the image is the memory's
// bytes, and the run goes on as for a file of that size.
TEST_F(Remaster, PaddingBeyondTheMemoryIsLeftOut) {
  for (uint8_t padding : {0x00, 0xFF}) {
    SCOPED_TRACE(static_cast<int>(padding));
    std::filesystem::remove_all(folder.file("sim"));
    std::vector<uint8_t> memory = padded(eeprom, 8192, 0xFF);
    folder.write("b.iic", padded(memory, 9000, padding));
    CommandRun r = run({"a.bix", "b.iic", "/ser=5"});
    EXPECT_NE(r.out.find("\nLoading new EEPROM image from b.iic ... Done (8192 bytes)\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(sim_file("eeprom.bin"), stamped(memory, 0x40, "5"));
  }
}

TEST_F(Remaster, BadSimulationSettingsStopBeforeAnyOutput) {
  for (const char* settings : {"colour=blue", "start=broken", "boards=x", "ram_accept=-1"}) {
    CommandRun r = run({"a.bix", "b.iic", "/ser=5"}, settings);
    EXPECT_EQ(r.out, "") << settings;
    EXPECT_NE(r.err, "") << settings;
    EXPECT_EQ(r.status, 1) << settings;
  }
  CommandRun r = run_vellamor({"a.bix", "b.iic"}, {.env = {"VELLAMOR_BOARD=floppy"}, .folder = folder.path()});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
}

}  // namespace

namespace {

TEST_F(Remaster, StationNumberTimesTheDateAtAFixedClock) {
  // The command reads the real clock; libfaketime holds that clock still.
  if (fixed_clock("").empty()) GTEST_SKIP() << "libfaketime is missing; scripts/install_deps.sh installs it";
  for (const StationRow& row : station_rows) {
    SCOPED_TRACE(std::string("station.txt [") + row.station + "] at " + row.utc);
    folder.write("station.txt", std::string(row.station));
    std::vector<std::string> args{"a.bix", "b.iic"};
    if (*row.option) args.push_back(std::string("/opt=") + row.option);
    std::vector<std::string> env = fixed_clock(row.utc);
    env.push_back("LC_ALL=de_DE.UTF-8");
    new_board();
    CommandRun r = run(args, "wait=0", env);
    EXPECT_EQ(r.out.substr(0, through_images(row.serial).size()), through_images(row.serial));
    EXPECT_EQ(r.err, (row.warning ? std::string("vellamor: ") + row.warning + "\n" : "") + no_firmware_line());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(folder.read("station.txt"), std::vector<uint8_t>(row.station, row.station + std::strlen(row.station)));
  }
}

}  // namespace
