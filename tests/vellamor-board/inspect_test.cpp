// vellamor-board inspect against a table of images, through the built
// command: what it shows of each file, and a status of 0 only when the
// chip would boot every one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fx2image/image_file.h"
#include "record/run_record.h"
#include "tests/support/examples.h"
#include "tests/support/intel_hex_text.h"
#include "tests/support/remaster_fixture.h"
#include "tests/support/temp_folder.h"

namespace {

// The tests' boot header, whose configuration byte has a bit the loader defines none for.
const char header_line[] = "vendor 0x16D0, product 0x05B4, device 0x0001, configuration 0x04 (other bits 0x04)";

class Inspect : public Remaster {
 protected:
  CommandRun inspect(const std::vector<std::string>& files) { return run_board("inspect", files); }
};

TEST_F(Inspect, ATableOfImages) {
  const std::vector<uint8_t> iic = example_file("morvane.iic"), bix = example_file("morvane.bix");
  ASSERT_EQ(iic.size(), 2073u);
  const std::vector<uint8_t> program = image_bytes(600, 0x30, 9);
  // morvane.iic as a board's EEPROM holds it after a remaster: stamped, erased behind.
  std::vector<uint8_t> read_back = stamped(iic, 0x150, "391891.500000 B");
  read_back.resize(8192, 0xFF);
  const std::string morvane_lines =
      "  boot header: 0xC2, vendor 0x16D0, product 0x05B4, device 0x0000, configuration 0x00 (no bit set)\n"
      "  records:     4, the last at 0x0814\n"
      "               at 0x0008: 1023 bytes to 0x0000\n"
      "               at 0x040B: 1023 bytes to 0x03FF\n"
      "               at 0x080E: 2 bytes to 0x07FE\n"
      "               at 0x0814: 1 byte to 0xE600, the last\n";
  const std::string morvane_boots =
      "  verdict:     boots: the chip loads 4 records and starts the 8051 (header 16d0:05b4)\n";
  const std::string in_the_first_record = ", address 0x0144 in the record at 0x0008\n";
  const std::string iic_hex = objcopy_ihex(iic);
  const std::string bad_checksum = ":0100000011EF\r\n:00000001FF\r\n";
  const std::string overlapping = ":020000001122CB\r\n:0100010033CB\r\n:00000001FF\r\n";
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string size;   // the size line's value
    std::string lines;  // every line after the SHA-256
    bool boots;
  } cases[] = {
      {"morvane.iic", iic, "2073 bytes",
       morvane_lines + "  placeholder: at 0x150" + in_the_first_record + morvane_boots, true},
      {"morvane.bix", bix, "2048 bytes",
       "  boot header: none (first byte 0x02)\n"
       "  records:     none\n"
       "  placeholder: at 0x144\n"
       "  verdict:     no boot image: the chip comes up as the bare chip 04b4:8613\n",
       false},
      {"twin.iic.hex", std::vector<uint8_t>(iic_hex.begin(), iic_hex.end()),
       std::to_string(iic_hex.size()) + " bytes of Intel HEX, an image of 2073 bytes",
       morvane_lines + "  placeholder: at 0x150" + in_the_first_record + morvane_boots, true},
      {"read-back.iic", read_back, "8192 bytes",
       morvane_lines + "  placeholder: none; stamped at 0x150 with serial 391891.500000 B" + in_the_first_record +
           morvane_boots,
       true},
      {"ids.iic", joined({boot_header(0xC0), program}), "608 bytes",
       std::string("  boot header: 0xC0, ") + header_line +
           "\n"
           "  records:     none (0xC0 loads nothing)\n"
           "  placeholder: at 0x38\n"
           "  verdict:     IDs only (0xC0): the chip comes up as 16d0:05b4 without firmware\n",
       false},
      // 1023 bytes announced, 600 there.
      {"cut.iic", joined({boot_header(), record_head(0x3FF, 0), program}), "612 bytes",
       std::string("  boot header: 0xC2, ") + header_line +
           "\n"
           "  records:     0 before the flaw at 0x0008, no last record\n"
           "  placeholder: at 0x3C\n"
           "  verdict:     the chip never comes up: the record at offset 0x0008 runs past the end\n",
       false},
      {"record-of-1024.iic",
       joined({boot_header(),
               record_head(1024, 0),
               program,
               std::vector<uint8_t>(424, 0x5A),
               record_head(0x8001, 0xE600),
               {0x00}}),
       "1041 bytes",
       std::string("  boot header: 0xC2, ") + header_line +
           "\n"
           "  records:     0 before the flaw at 0x0008, no last record\n"
           "  placeholder: at 0x3C\n"
           "  verdict:     the chip never comes up: the record at offset 0x0008 is 1024 bytes long, and the loader "
           "reads a length of 10 bits, 1023 at most\n",
       false},
      {"disconnect-firmware.iic",
       joined({boot_header(0xC2, 0x41), record_head(600, 0), program, record_head(0x8001, 0xE600), {0x00}}),
       "617 bytes",
       "  boot header: 0xC2, vendor 0x16D0, product 0x05B4, device 0x0001, configuration 0x41 (disconnect, 400 kHz "
       "I2C)\n"
       "  records:     2, the last at 0x0264\n"
       "               at 0x0008: 600 bytes to 0x0000\n"
       "               at 0x0264: 1 byte to 0xE600, the last\n"
       "  placeholder: at 0x3C, address 0x0030 in the record at 0x0008\n"
       "  verdict:     boots: the chip loads 2 records and starts the 8051 (header 16d0:05b4)\n",
       true},
      {"disconnect-ids.iic", joined({boot_header(0xC0, 0x40), program}), "608 bytes",
       "  boot header: 0xC0, vendor 0x16D0, product 0x05B4, device 0x0001, configuration 0x40 (disconnect)\n"
       "  records:     none (0xC0 loads nothing)\n"
       "  placeholder: at 0x38\n"
       "  verdict:     the chip never comes up: the configuration byte's disconnect bit keeps it off the bus, and "
       "0xC0 runs no firmware to connect it\n",
       false},
      {"cut-morvane.iic", std::vector<uint8_t>(iic.begin(), iic.begin() + 1000), "1000 bytes",
       "  boot header: 0xC2, vendor 0x16D0, product 0x05B4, device 0x0000, configuration 0x00 (no bit set)\n"
       "  records:     0 before the flaw at 0x0008, no last record\n"
       "  placeholder: at 0x150\n"
       "  verdict:     the chip never comes up: the record at offset 0x0008 runs past the end\n",
       false},
      {"no-last.iic", joined({boot_header(), record_head(600, 0), program}), "612 bytes",
       std::string("  boot header: 0xC2, ") + header_line +
           "\n"
           "  records:     1 before the flaw at 0x0264, no last record\n"
           "               at 0x0008: 600 bytes to 0x0000\n"
           "  placeholder: at 0x3C, address 0x0030 in the record at 0x0008\n"
           "  verdict:     the chip never comes up: the records end without the last one\n",
       false},
      {"bad.iic.hex", std::vector<uint8_t>(bad_checksum.begin(), bad_checksum.end()), "28 bytes of Intel HEX",
       "  verdict:     cannot be used: line 1: bad checksum 0xEF where the record's bytes call for 0xEE\n", false},
      {"overlap.iic.ihx", std::vector<uint8_t>(overlapping.begin(), overlapping.end()), "45 bytes of Intel HEX",
       "  verdict:     cannot be used: line 2: data at 0x1, which line 1 gave already\n", false},
      {"small.iic", std::vector<uint8_t>(66, 0xC2), "66 bytes", "  verdict:     cannot be used: 66 bytes or fewer\n",
       false},
      {"large.iic", joined({iic, std::vector<uint8_t>(9000 - iic.size(), 0x5A)}), "9000 bytes",
       "  verdict:     cannot be used: more than the 8192 bytes of the EEPROM that are not padding\n", false},
  };
  std::vector<std::string> all;
  std::string all_out;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    folder.write(c.name, c.bytes);
    const std::string block = std::string(c.name) + "\n  size:        " + c.size +
                              "\n  SHA-256:     " + sha256_hex(c.bytes.data(), c.bytes.size()) + "\n" + c.lines;
    const CommandRun r = inspect({c.name});
    EXPECT_EQ(r.out, block);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.boots ? 0 : 1);
    all.push_back(c.name);
    all_out += (all_out.empty() ? "" : "\n") + block;
  }
  // Several files, each in its block, and 0 only when every one boots.
  const CommandRun together = inspect(all);
  EXPECT_EQ(together.out, all_out);
  EXPECT_EQ(together.status, 1);
  EXPECT_EQ(inspect({"morvane.iic", "twin.iic.hex", "read-back.iic"}).status, 0);
  EXPECT_TRUE(trace().empty()) << "inspect needs no board";
}

TEST_F(Inspect, AFileItCannotOpen) {
  const CommandRun r = inspect({"missing.iic", "b.iic"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.substr(0, r.out.find("\n\n") + 2),
            "missing.iic\n  verdict:     cannot be opened: No such file or directory\n\n");
  // What is no regular file says what it is; a file over the limit, that.
  ASSERT_EQ(::mkfifo(folder.file("fifo.iic").c_str(), 0600), 0);
  EXPECT_EQ(inspect({"fifo.iic"}).out, "fifo.iic\n  verdict:     cannot be opened: a FIFO, not a regular file\n");
  folder.write("padded.iic", std::vector<uint8_t>(image_file_limit + 1, 0xFF));
  const CommandRun padded = inspect({"padded.iic"});
  EXPECT_EQ(padded.status, 1);
  EXPECT_EQ(
      padded.out,
      "padded.iic\n  size:        1048577 bytes\n  verdict:     cannot be used: the file has more than the 1048576 "
      "bytes an image file may have, and is not read\n");
  // Names from outside are shown with their control characters masked.
  folder.write("a\x1b[2Jb.iic", eeprom);
  EXPECT_EQ(inspect({"a\x1b[2Jb.iic"}).out.rfind("a?[2Jb.iic\n", 0), 0u);
}

}  // namespace
