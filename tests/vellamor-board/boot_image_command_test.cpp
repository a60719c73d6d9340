// vellamor-board boot-image, through the built command: the boot image it
// makes of a firmware, what it refuses, and boot images that go through a
// remaster on the simulated board and boot it with the serial stamped.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fx2image/boot_image.h"
#include "record/run_record.h"
#include "tests/support/console.h"
#include "tests/support/examples.h"
#include "tests/support/intel_hex_text.h"
#include "tests/support/remaster_fixture.h"

namespace {

// Bytes of a firmware at their address.
struct FirmwareRun {
  uint16_t address;
  std::vector<uint8_t> bytes;
};

// Intel HEX of `runs` as objcopy writes each, joined, with one end record.
std::string hex_of(const std::vector<FirmwareRun>& runs) {
  const std::string end = ":00000001FF\r\n";
  std::string text;
  for (const FirmwareRun& r : runs) {
    const std::string one = objcopy_ihex(r.bytes, r.address);
    text += one.substr(0, one.size() - end.size());
  }
  return text + end;
}

// Program memory after the board booted `runs`, with `serial` over the
// placeholder at `placeholder`: nothing but the firmware's bytes.
std::vector<uint8_t> booted_memory(const std::vector<FirmwareRun>& runs, long placeholder, const std::string& serial) {
  std::vector<uint8_t> memory(0x4000, 0);
  for (const FirmwareRun& r : runs) std::copy(r.bytes.begin(), r.bytes.end(), memory.begin() + r.address);
  return stamped(memory, placeholder, serial);
}

class BootImageCommand : public Remaster {
 protected:
  CommandRun boot_image(const std::vector<std::string>& args) { return run_board("boot-image", args); }
};

// The example RAM image's firmware makes the example EEPROM image, and
// what is printed is the firmware and what inspect shows of the image.
TEST_F(BootImageCommand, TheExampleFirmwareMakesTheExampleImage) {
  folder.write("morvane.bix", example_file("morvane.bix"));
  const CommandRun r = boot_image({"morvane.bix", "m.iic"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(folder.read("m.iic"), example_file("morvane.iic"));
  EXPECT_EQ(r.out, "Firmware morvane.bix: 2048 bytes from 0x0000 to 0x07FF\nSaved as m.iic\n\n" +
                       run_board({"inspect", "m.iic"}).out);
  EXPECT_NE(r.out.find("  placeholder: at 0x150, address 0x0144 in the record at 0x0008\n"), std::string::npos);
  EXPECT_TRUE(trace().empty()) << "no board is needed";
}

TEST_F(BootImageCommand, TheOptionsMakeTheHeader) {
  folder.write("fw.bix", image_bytes(100, 10, 3));
  const CommandRun r =
      boot_image({"fw.bix", "--pair", "1234:abcd", "fw.iic", "--device=0100", "--disconnect", "--400khz"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> image = folder.read("fw.iic");
  ASSERT_GE(image.size(), 8u);
  EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + 8),
            (std::vector<uint8_t>{0xC2, 0x34, 0x12, 0xCD, 0xAB, 0x00, 0x01, 0x41}));
  EXPECT_NE(r.out.find("configuration 0x41 (disconnect, 400 kHz I2C)\n"), std::string::npos) << r.out;
  EXPECT_TRUE(fx2image::read_boot_image(image).boots()) << "its firmware connects the chip";
}

TEST_F(BootImageCommand, AFirmwareWithoutPlaceholderIsSaidAndMade) {
  folder.write("fw.bix", image_bytes(200, -1, 3));
  const CommandRun r = boot_image({"fw.bix", "fw.iic"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "vellamor-board: the firmware fw.bix holds no serial-number placeholder: a remaster writes its boot image "
            "unstamped\n");
  EXPECT_NE(r.out.find("  placeholder: none, and no serial stamped\n"), std::string::npos) << r.out;
}

// One line on standard error, status 1, and no file.
TEST_F(BootImageCommand, WhatItCannotMakeIsRefused) {
  const std::string beyond_memory = hex_of({{0x3FF0, image_bytes(32, -1, 4)}});
  const std::string past_data_ram = hex_of({{0, image_bytes(16, -1, 4)}, {0xE1F0, image_bytes(17, -1, 5)}});
  const std::string bad_checksum = ":0100000011EF\r\n:00000001FF\r\n";
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;  // none: no file
    std::string err;
  } cases[] = {
      {"none.bix", {}, "the firmware \"none.bix\" cannot be read: No such file or directory"},
      {"large.bix", std::vector<uint8_t>(16385, 0x5A),
       "the firmware \"large.bix\" cannot be used: more than the 16384 bytes of program memory that are not padding"},
      {"padding.bix", std::vector<uint8_t>(4096, 0xFF), "the firmware \"padding.bix\" holds no bytes to load"},
      {"huge.hex", std::vector<uint8_t>((1 << 20) + 1, '\n'),
       "the firmware \"huge.hex\" cannot be used: 1048577 bytes, more than an image file may have (1048576)"},
      {"beyond.hex", std::vector<uint8_t>(beyond_memory.begin(), beyond_memory.end()),
       "the firmware \"beyond.hex\" has data at 0x4000, outside program memory (0x0000 to 0x3FFF) and the data RAM "
       "(0xE000 to 0xE1FF), which the loader writes"},
      {"data-ram.ihx", std::vector<uint8_t>(past_data_ram.begin(), past_data_ram.end()),
       "the firmware \"data-ram.ihx\" has data at 0xE200, outside program memory (0x0000 to 0x3FFF) and the data "
       "RAM (0xE000 to 0xE1FF), which the loader writes"},
      {"bad.hex", std::vector<uint8_t>(bad_checksum.begin(), bad_checksum.end()),
       "the firmware \"bad.hex\" cannot be used: line 1: bad checksum 0xEF where the record's bytes call for 0xEE"},
      // Nine records of it, each with a head of 4 bytes.
      {"8200.bix", image_bytes(8200, 100, 6),
       "the firmware \"8200.bix\" makes a boot image of 8249 bytes, more than the 8192 of the EEPROM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.bytes.empty()) folder.write(c.name, c.bytes);
    const CommandRun r = boot_image({c.name, "out.iic"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vellamor-board: " + c.err + "\n");
    EXPECT_FALSE(std::filesystem::exists(folder.file("out.iic")));
  }
  // Never over a file: the one there stays as it was.
  folder.write("fw.bix", image_bytes(100, 10, 3));
  folder.write("out.iic", std::vector<uint8_t>{1, 2, 3});
  const CommandRun there = boot_image({"fw.bix", "out.iic"});
  EXPECT_EQ(there.status, 1);
  EXPECT_EQ(there.err,
            "vellamor-board: \"out.iic\" is there already: the boot image is saved in a new file, never over one\n");
  EXPECT_EQ(folder.read("out.iic"), (std::vector<uint8_t>{1, 2, 3}));
}

// Firmware to boot image to a remaster with it: the board, powered up
// again, boots what the image holds, presents the serial the remaster
// stamped, and its program memory holds the firmware's bytes, stamped.
TEST_F(BootImageCommand, FirmwareRemasteredAndBootedAgain) {
  // A raw image padded to 4096 bytes, its placeholder across 1023.
  const std::vector<uint8_t> raw = image_bytes(3000, 1000, 5);
  std::vector<uint8_t> padded = raw;
  padded.resize(4096, 0xFF);
  folder.write("raw.bix", padded);
  // Intel HEX that objcopy makes of two parts, with a gap between.
  const std::vector<FirmwareRun> parts{{0x0000, image_bytes(1500, 1000, 7)}, {0x2000, image_bytes(700, -1, 8)}};
  folder.write("part1.bin", parts[0].bytes);
  folder.write("part2.bin", parts[1].bytes);
  run_objcopy({"-I", "binary", "-O", "ihex", folder.file("part1.bin"), folder.file("part1.hex")});
  run_objcopy({"-I", "binary", "-O", "ihex", "--change-addresses", "0x2000", folder.file("part2.bin"),
               folder.file("part2.hex")});
  const std::string first = folder.text("part1.hex");
  folder.write("gaps.hex", first.substr(0, first.rfind(":00000001FF")) + folder.text("part2.hex"));
  // 16 KiB of program memory in 17 records: seven runs of 1100 bytes,
  // three of 100, the last ending at 0x3FFF.
  std::vector<FirmwareRun> spread;
  for (uint16_t i = 0; i < 7; ++i) spread.push_back({static_cast<uint16_t>(0x800 * i), image_bytes(1100, -1, 9)});
  spread.push_back({0x3800, image_bytes(100, 10, 10)});
  spread.push_back({0x3C00, image_bytes(100, -1, 11)});
  spread.push_back({0x3F9C, image_bytes(100, -1, 12)});
  const std::string spread_hex = hex_of(spread);
  folder.write("16k.ihx", spread_hex);

  const struct {
    const char* firmware;
    std::string firmware_line;
    std::size_t records;  // of firmware, the release not counted: ended where one would cut the placeholder
    std::vector<FirmwareRun> runs;
    long placeholder;  // in program memory
  } cases[] = {
      {"raw.bix",
       "Firmware raw.bix: 3000 bytes from 0x0000 to 0x0BB7, its last 1096 bytes (0xFF) left out as padding",
       3,
       {{0, raw}},
       1000},
      {"gaps.hex", "Firmware gaps.hex: 2200 bytes in 2 runs from 0x0000 to 0x22BB", 3, parts, 1000},
      {"16k.ihx", "Firmware 16k.ihx: 8000 bytes in 10 runs from 0x0000 to 0x3FFF", 17, spread, 0x3800 + 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.firmware);
    std::filesystem::remove(folder.file("made.iic"));
    const CommandRun made = boot_image({c.firmware, "made.iic"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out.substr(0, made.out.find('\n')), c.firmware_line);
    const std::vector<uint8_t> image = folder.read("made.iic");
    const fx2image::BootImage b = fx2image::read_boot_image(image);
    ASSERT_TRUE(b.boots()) << fx2image::describe(b);
    EXPECT_EQ(b.records.size(), c.records + 1);
    for (const fx2image::Record& r : b.records) EXPECT_LE(r.length, 1023u);

    new_board();
    const CommandRun remaster = run({"a.bix", "made.iic", "/ser=1234"});
    ASSERT_EQ(remaster.status, 0) << remaster.out << remaster.err;
    EXPECT_EQ(remaster.err, "") << "the image boots, so stage 3 says nothing";
    EXPECT_NE(remaster.out.find("Writing new EEPROM serial number: [1234]\n"), std::string::npos);

    // Powered up again: a new run of the board, which boots from its EEPROM.
    std::filesystem::remove(folder.file("sim/ram.bin"));
    const CommandRun list = run_board({"list"});
    EXPECT_EQ(list.out, "1-1  16d0:05b4  the instrument  free  serial 1234\n");
    EXPECT_EQ(sim_file("ram.bin"), booted_memory(c.runs, c.placeholder, "1234"));
  }
}

}  // namespace
