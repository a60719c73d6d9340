// Whole remasters with Intel HEX images on the simulated board: the same
// board as with their raw twins, made by objcopy, and a HEX file refused
// in stage 3 before the board gets anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fx2image/image_file.h"
#include "record/run_record.h"
#include "tests/support/console.h"
#include "tests/support/intel_hex_text.h"
#include "tests/support/remaster_fixture.h"

namespace {

// The first line of a text file, with its fields.
std::vector<std::string> record_fields(const std::string& path) {
  const std::vector<std::string> lines = file_lines(path);
  return lines.empty() ? std::vector<std::string>{} : fields_of(lines[0]);
}

std::string without_lines_from(const std::string& text, const std::string& first, int n) {
  const std::size_t from = text.find(first);
  std::size_t to = from;
  for (int i = 0; i < n; ++i) to = text.find('\n', to) + 1;
  return text.substr(0, from) + text.substr(to);
}

// The RAM image's HEX file has a gap, which the raw twin objcopy makes of
// it fills with 0xFF; the EEPROM image's is objcopy's of the raw file.
TEST_F(Remaster, HexImagesRemasterAsTheirRawTwins) {
  run_objcopy({"-I", "binary", "-O", "ihex", folder.file("a.bix"), folder.file("whole.hex")});
  // The 16 records of 0x200 to 0x2FF left out.
  folder.write("a.bix.hex", without_lines_from(folder.text("whole.hex"), ":10020000", 16));
  run_objcopy({"-I", "ihex", "-O", "binary", "--gap-fill", "0xFF", folder.file("a.bix.hex"), folder.file("twin.bix")});
  std::vector<uint8_t> with_gap = ram;
  std::fill(with_gap.begin() + 0x200, with_gap.begin() + 0x300, 0xFF);
  ASSERT_EQ(folder.read("twin.bix"), with_gap);
  run_objcopy({"-I", "binary", "-O", "ihex", folder.file("b.iic"), folder.file("b.iic.ihx")});

  const CommandRun raw = run({"twin.bix", "b.iic", "/ser=1234"}, "wait=0", {"VELLAMOR_RECORD=raw.tsv"});
  ASSERT_EQ(raw.status, 0) << raw.out << raw.err;
  const std::vector<uint8_t> raw_eeprom = sim_file("eeprom.bin"), raw_ram = sim_file("ram.bin");
  const std::vector<std::string> raw_trace = trace();

  std::filesystem::remove_all(folder.file("sim"));
  // Named in capitals, the file is found under its lower-cased name.
  const CommandRun hex = run({"A.BIX.HEX", "b.iic.ihx", "/ser=1234"}, "wait=0", {"VELLAMOR_RECORD=hex.tsv"});
  EXPECT_EQ(hex.status, 0);
  EXPECT_EQ(hex.out, replaced(replaced(raw.out, "twin.bix", "a.bix.hex"), "b.iic", "b.iic.ihx"));
  EXPECT_EQ(raw.err, no_firmware_line("b.iic"));
  EXPECT_EQ(hex.err, no_firmware_line("b.iic.ihx"));
  EXPECT_EQ(sim_file("eeprom.bin"), raw_eeprom);
  EXPECT_EQ(sim_file("ram.bin"), raw_ram);
  EXPECT_EQ(trace(), raw_trace);

  // The record gives the files as given, and where in the image the serial
  // went.
  const std::vector<std::string> r = record_fields(folder.file("hex.tsv"));
  ASSERT_GE(r.size(), 12u);
  const std::vector<uint8_t> ram_file = folder.read("a.bix.hex"), eeprom_file = folder.read("b.iic.ihx");
  EXPECT_EQ(
      std::vector<std::string>(r.begin() + 4, r.begin() + 12),
      (std::vector<std::string>{
          "0x100", "0x40", "a.bix.hex", std::to_string(ram_file.size()), sha256_hex(ram_file.data(), ram_file.size()),
          "b.iic.ihx", std::to_string(eeprom_file.size()), sha256_hex(eeprom_file.data(), eeprom_file.size())}));
}

// The stage's own size error, with the HEX file's size, or the image's when
// it is too small; the reason and the line on standard error.
TEST_F(Remaster, HexImageRefusedBeforeTheBoardGetsAnything) {
  const std::string ram_stage = images_stage("1234").substr(0, images_stage("1234").find("\nLoading new EEPROM"));
  const std::string before = banner() + maker_found() + "\nCurrent device descriptor:\n" + oem_dump();
  std::string bad_checksum = objcopy_ihex(eeprom);
  // The last digit of the third record's checksum.
  char& digit = bad_checksum[bad_checksum.find("\r\n", bad_checksum.find(":10002000")) - 1];
  digit = digit == '0' ? '1' : '0';
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string file;  // a.bix.hex or b.iic.hex
    std::string text;
    std::string out;
    std::string err;
  } cases[] = {
      {"a bad checksum",
       {"a.bix", "b.iic.hex", "/ser=1234"},
       "b.iic.hex",
       bad_checksum,
       before + ram_stage + "\nLoading new EEPROM image from b.iic.hex ... \nInvalid EEPROM image b.iic.hex (" +
           std::to_string(bad_checksum.size()) + " bytes)\n",
       "vellamor: b.iic.hex: line 3: bad checksum 0x"},
      {"an image of 66 bytes",
       {"a.bix.hex", "b.iic", "/ser=1234"},
       "a.bix.hex",
       objcopy_ihex(std::vector<uint8_t>(66, 0x55)),
       before + "\nLoading new 8051 RAM image from a.bix.hex ... \nInvalid RAM image a.bix.hex (66 bytes)\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    folder.write(c.file, c.text);
    const CommandRun r = on_simulated_board("", c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(r.err.find('\n'), c.err.empty() ? std::string::npos : r.err.size() - 1) << r.err;
    EXPECT_EQ(trace(), std::vector<std::string>{});
  }
}

}  // namespace
