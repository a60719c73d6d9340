// A working folder with two images, a simulated board and the command's
// expected texts, for tests that run whole remasters.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/console.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_folder.h"

// Image bytes that cannot hold a placeholder or a string descriptor by
// chance (no byte 3 anywhere), with the placeholder at `placeholder_at`
// unless it is negative.
std::vector<uint8_t> image_bytes(std::size_t size, long placeholder_at, uint8_t seed);

// An EEPROM image of 700 bytes that boots as the instrument, so that a
// board remastered with it is found as the instrument again: the
// instrument's header, one record of 683 bytes at 0 that holds the
// placeholder at 0x40 of the image, and the last record, which starts the
// 8051.
std::vector<uint8_t> bootable_eeprom_image();
// An EEPROM image the chip would never come up from, which so would lose
// the board: the bare chip's header, then a first record 32767 bytes long
// of which 100 are there.
std::vector<uint8_t> lost_board_image();

// Boot images byte by byte, well formed or not: the parts one after
// another; the instrument's header (C2, or `mark`, 16D0:05B4, device 0001,
// configuration 04, or `configuration`); a record's head of `length` as written (the last
// record's top bit included) and `address`.
std::vector<uint8_t> joined(const std::vector<std::vector<uint8_t>>& parts);
std::vector<uint8_t> boot_header(uint8_t mark = 0xC2, uint8_t configuration = 0x04);
std::vector<uint8_t> record_head(unsigned length, uint16_t address);

// The 66 bytes of the string descriptor for `text`.
std::vector<uint8_t> descriptor_for(const std::string& text);

// `image` with the descriptor for `text` over its placeholder at `at`.
std::vector<uint8_t> stamped(std::vector<uint8_t> image, long at, const std::string& text);

// Stage 3 of a run that stamps `serial` into a.bix (placeholder at 0x100)
// and b.iic (placeholder at 0x40).
std::string images_stage(const std::string& serial);

// From the banner through stage 3, starting from the maker's firmware.
std::string through_images(const std::string& serial);

// The environment that holds the command's clock still at `utc`
// ("2012-02-27 12:00:00") through libfaketime; empty when it is missing.
std::vector<std::string> fixed_clock(const std::string& utc);

// The EEPROM after stage 6 wrote `image` over `before`, header last, and
// stopped. `reached`: 0, before its first request went through; from 32 to
// below the image's size, byte 0 erased and the image in place from 32 up to
// there; the image's size, the whole image; all_but_first_block, all of it
// but its first 32 bytes, with byte 0 erased.
constexpr int all_but_first_block = -1;
std::vector<uint8_t> eeprom_after_write(std::vector<uint8_t> before, const std::vector<uint8_t>& image, int reached);

// The serial a run stamped, as it printed it for the RAM image; empty when
// it printed none.
std::string serial_printed(const std::string& out);

// The lines of a text file, without their line feeds.
std::vector<std::string> file_lines(const std::string& path);

// The tab-separated fields of a record line, an empty last one included.
std::vector<std::string> fields_of(const std::string& line);

// `text` with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to);

class Remaster : public testing::Test {
 public:
  // What a new simulated board's EEPROM holds under VELLAMOR_SIM
  // `settings`: the maker's boot image.
  static std::vector<uint8_t> new_board_eeprom(const std::string& settings = "");

 protected:
  // Writes a.bix and b.iic; RAM placeholder at 0x100, EEPROM one at 0x40.
  void SetUp() override;

  CommandRun run(const std::vector<std::string>& args, const std::string& settings = "wait=0",
                 const std::vector<std::string>& env = {});
  // vellamor-board with the same settings, on the same simulated board.
  CommandRun run_board(const std::vector<std::string>& args, const std::string& settings = "wait=0",
                       const std::vector<std::string>& env = {});
  // Its `operation` with `args`.
  CommandRun run_board(const std::string& operation, const std::vector<std::string>& args);
  std::vector<std::string> trace() const;
  // A fresh run on the simulated board (wait off, its state folder new), to
  // compare another attachment's run of the same images with.
  CommandRun on_simulated_board(const std::string& settings, const std::vector<std::string>& args);
  // The board's EEPROM after a remaster stamping `serial`: the EEPROM image
  // with it over the placeholder at 0x40, then the erased bytes (the new
  // board's boot image is shorter than the image).
  std::vector<uint8_t> eeprom_holding(const std::string& serial) const;
  // Puts a new board in the place of the simulated one. b.iic holds no
  // boot image, so a board it was written to comes up as the bare chip.
  void new_board() const;
  std::vector<uint8_t> sim_file(const std::string& name) const { return folder.read("sim/" + name); }

  TempFolder folder;
  std::vector<uint8_t> ram = image_bytes(1500, 0x100, 1);
  std::vector<uint8_t> eeprom = image_bytes(700, 0x40, 2);
};

// The same, b.iic a boot image the chip boots, so that a board written
// with it is the instrument and standard error has no warning of it.
class BootingRemaster : public Remaster {
 protected:
  void SetUp() override {
    Remaster::SetUp();
    eeprom = bootable_eeprom_image();
    folder.write("b.iic", eeprom);
  }
};
