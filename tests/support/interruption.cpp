#include "tests/support/interruption.h"

#include <algorithm>

#include "tests/support/console.h"
#include "tests/support/remaster_fixture.h"
#include "tests/support/temp_folder.h"

namespace interruption {

namespace {

const char* const images[] = {"a.bix", "b.iic"};

CommandRun remaster(const std::string& binary, const TempFolder& work, const std::string& serial,
                    const std::vector<std::string>& settings) {
  std::vector<std::string> env{"VELLAMOR_BOARD=sim", "VELLAMOR_SIM_DIR=sim"};
  env.insert(env.end(), settings.begin(), settings.end());
  return run_command(binary, {images[0], images[1], "/ser=" + serial}, {.env = env, .folder = work.path()});
}

void write_images(const TempFolder& work) {
  work.write(images[0], ram_image());
  work.write(images[1], instrument_image());
}

}  // namespace

const char* name(Cut cut) { return cut == Cut::unplug ? "unplug" : "kill"; }

std::vector<uint8_t> instrument_image() {
  std::vector<uint8_t> image{0xC2, 0xD0, 0x16, 0xB4, 0x05, 0x00, 0x01, 0x00};
  // Seven records of 1023 bytes and one of 986 fill the EEPROM with the release.
  const std::vector<uint8_t> firmware = image_bytes(8147, placeholder_at - 12, 2);
  for (std::size_t from = 0; from < firmware.size(); from += 1023) {
    const std::size_t n = std::min<std::size_t>(1023, firmware.size() - from);
    image.insert(image.end(), {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), static_cast<uint8_t>(from >> 8),
                               static_cast<uint8_t>(from)});
    image.insert(image.end(), firmware.begin() + static_cast<std::ptrdiff_t>(from),
                 firmware.begin() + static_cast<std::ptrdiff_t>(from + n));
  }
  image.insert(image.end(), {0x80, 0x01, 0xE6, 0x00, 0x00});
  return image;
}

std::vector<uint8_t> ram_image() { return image_bytes(1500, 0x100, 1); }

Row run_row(const std::string& binary, Cut cut, int request) {
  TempFolder work;
  write_images(work);
  Row row;
  const std::string at = (cut == Cut::unplug ? "unplug_at=" : "kill_at=") + std::to_string(request);
  row.cut = remaster(binary, work, "CUT", {"VELLAMOR_SIM=wait=0," + at});
  row.kept = work.read("sim/eeprom.bin");
  // Cut before the board took anything, a new board keeps no file yet.
  if (row.kept.empty()) row.kept = Remaster::new_board_eeprom();
  row.rescue = remaster(binary, work, "RESCUED", {"VELLAMOR_SIM=wait=0", "VELLAMOR_PORT=1-1"});
  row.remastered = work.read("sim/eeprom.bin");
  const std::string success = "Remaster successful.\n\nNew device descriptor:\n" + instrument_dump("0x3 (RESCUED)");
  row.saved = row.rescue.status == 0 && row.rescue.out.ends_with(success) &&
              row.remastered == stamped(instrument_image(), placeholder_at, "RESCUED");
  return row;
}

int write_requests(const std::string& binary) {
  TempFolder work;
  write_images(work);
  if (remaster(binary, work, "1", {"VELLAMOR_SIM=wait=0"}).status != 0) return -1;
  int writes = 0;
  for (const std::string& line : file_lines(work.file("sim/trace.log"))) writes += line.starts_with("40 D9 ");
  return writes;
}

}  // namespace interruption
