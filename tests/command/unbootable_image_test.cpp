// Stage 3 says on standard error when the EEPROM image, as it is to be
// written, starts no firmware when the board powers up, and what the chip
// makes of it; standard output and the run stay as they are, but for an
// image the chip would never come up from: the board could not be reached
// again, so the run ends there, the board as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/console.h"
#include "tests/support/remaster_fixture.h"

namespace {

// A record of `bytes` at `address`, its length's top bit set for the last.
std::vector<uint8_t> record(uint16_t address, const std::vector<uint8_t>& bytes, bool last) {
  return joined({record_head(static_cast<unsigned>(bytes.size()) | (last ? 0x8000u : 0u), address), bytes});
}

TEST_F(Remaster, AnEepromImageThatStartsNoFirmwareIsSaidInStage3) {
  // Program bytes with the placeholder at 0x30 of them, at 0x3C of the image.
  const std::vector<uint8_t> program = image_bytes(600, 0x30, 9);
  const struct {
    const char* name;
    std::vector<uint8_t> image;
    std::string fate;  // empty: it boots, and nothing is said
  } cases[] = {
      {"a boot image", joined({boot_header(), record(0, program, false), record(0xE600, {0x00}, true)}), ""},
      {"IDs only", joined({boot_header(0xC0), program}),
       "IDs only (0xC0): the chip comes up as 16d0:05b4 without firmware"},
      {"the 8051 left held", joined({boot_header(), record(0, program, true)}),
       "the chip loads 1 record but never starts the 8051: it comes up as 16d0:05b4 without firmware"},
      // 1023 bytes announced, 600 there.
      {"cut in its first record", joined({boot_header(), {0x03, 0xFF, 0x00, 0x00}, program}),
       "the chip never comes up: the record at offset 0x0008 runs past the end"},
      // 1024 bytes there, more than the loader's 10-bit length reads.
      {"a record of 1024 bytes",
       joined({boot_header(), record(0, joined({program, std::vector<uint8_t>(424, 0x5A)}), false),
               record(0xE600, {0x00}, true)}),
       "the chip never comes up: the record at offset 0x0008 is 1024 bytes long, and the loader reads a length of 10 "
       "bits, 1023 at most"},
      {"IDs only, disconnected", joined({boot_header(0xC0, 0x40), program}),
       "the chip never comes up: the configuration byte's disconnect bit keeps it off the bus, and 0xC0 runs no "
       "firmware to connect it"},
      {"no last record", joined({boot_header(), record(0, program, false)}),
       "the chip never comes up: the records end without the last one"},
      {"no boot image", eeprom, "no boot image: the chip comes up as the bare chip 04b4:8613"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    folder.write("b.iic", c.image);
    new_board();
    const CommandRun r = run({"a.bix", "b.iic", "/ser=1"});
    const bool lost = c.fate.starts_with("the chip never comes up");
    EXPECT_EQ(r.status, lost ? 1 : 0) << r.out;
    EXPECT_NE(
        r.out.find("\nLoading new EEPROM image from b.iic ... Done (" + std::to_string(c.image.size()) + " bytes)\n"),
        std::string::npos);
    EXPECT_EQ(r.out.find("firmware when"), std::string::npos) << "standard output stays as it was";
    if (lost) {
      EXPECT_EQ(r.err, "vellamor: the EEPROM image b.iic would lose the board: " + c.fate +
                           "; nothing was written to the board\n");
      EXPECT_TRUE(r.out.ends_with("Writing new EEPROM serial number: [1]\n")) << r.out;
      EXPECT_EQ(sim_file("eeprom.bin"), new_board_eeprom());
      EXPECT_TRUE(trace().empty()) << "nothing was sent to the board";
    } else {
      EXPECT_EQ(r.err, c.fate.empty() ? "" : no_firmware_line("b.iic", c.fate));
    }
  }
}

}  // namespace
