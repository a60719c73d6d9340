#include "vellamor-board/firmware_boot_image.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/failure.h"
#include "console/shown_text.h"
#include "files/input_file.h"
#include "fx2image/boot_image.h"
#include "fx2image/firmware_records.h"
#include "fx2image/image_file.h"
#include "fx2image/intel_hex.h"
#include "sernum/sernum.h"
#include "vellamor-board/inspection.h"
#include "vellamor-board/out_file.h"

namespace {

const char boot_image_words[] = "the boot image";

// A HEX file may place bytes anywhere in the 8051's 64 KiB; which of them
// the loader writes is decided below, with the address that is not.
constexpr std::size_t hex_capacity = 0x10000;

struct Firmware {
  std::vector<fx2image::Load> runs;  // in address order
  std::size_t bytes = 0;
  std::size_t padding = 0;  // of a raw image: its trailing bytes left out
  uint8_t pad = 0;
};

[[noreturn]] void refuse(const char* firmware, const std::string& why) {
  print_failure_line("the firmware \"%s\" %s", shown_text(firmware).c_str(), why.c_str());
  std::exit(1);
}

Firmware read_firmware(const char* name) {
  const int fd = open_input_file(name);
  if (fd < 0) refuse(name, std::string("cannot be read: ") + std::strerror(errno));
  const bool hex = is_intel_hex_name(name);
  std::vector<uint8_t> memory(hex ? hex_capacity : fx2::program_memory_size);
  const ImageFile file = read_image_file(fd, memory, hex);
  ::close(fd);
  if (!file.fits) {
    if (file.size > image_file_limit)
      refuse(name, printed_text("cannot be used: %lld bytes, more than an image file may have (%lld)", file.size,
                                image_file_limit));
    refuse(name, "cannot be used: " + (!file.why.empty() ? file.why
                                                         : printed_text("more than the %zu bytes of program memory "
                                                                        "that are not padding",
                                                                        fx2::program_memory_size)));
  }
  Firmware f;
  std::vector<PlacedBytes> placed = file.placed;
  // Trailing 0x00 or 0xFF bytes are what a padded raw image ends in; the
  // loader need not write them.
  if (!hex && !placed.empty()) {
    int& size = placed.back().size;
    f.pad = memory[static_cast<std::size_t>(size - 1)];
    if (f.pad == 0x00 || f.pad == 0xFF)
      while (size > 0 && memory[static_cast<std::size_t>(size - 1)] == f.pad) {
        --size;
        ++f.padding;
      }
    if (size == 0) placed.clear();
  }
  for (const PlacedBytes& p : placed) {
    const auto first = memory.begin() + p.address;
    f.runs.push_back({static_cast<uint16_t>(p.address), std::vector<uint8_t>(first, first + p.size)});
    f.bytes += static_cast<std::size_t>(p.size);
  }
  if (f.runs.empty()) refuse(name, "holds no bytes to load");
  for (const fx2image::Load& run : f.runs)
    for (std::size_t i = 0; i < run.bytes.size(); ++i)
      if (!fx2image::loader_writes(run.address + static_cast<uint32_t>(i), 1))
        refuse(name, printed_text("has data at 0x%04zX, outside program memory (0x0000 to 0x%04zX) and the data "
                                  "RAM (0x%04X to 0x%04zX), which the loader writes",
                                  run.address + i, fx2::program_memory_size - 1, fx2::data_ram_address,
                                  fx2::data_ram_address + fx2::data_ram_size - 1));
  return f;
}

// Every placeholder of the firmware, which a record must hold whole.
std::vector<fx2image::Whole> placeholders(const Firmware& f) {
  std::vector<fx2image::Whole> found;
  for (const fx2image::Load& run : f.runs) {
    const int32_t n = static_cast<int32_t>(run.bytes.size());
    for (int32_t from = 0, at; (at = find_placeholder(run.bytes.data() + from, n - from)) >= 0;) {
      found.push_back({run.address + static_cast<uint32_t>(from + at), sizeof SERNUM_PLACEHOLDER});
      from += at + 1;
    }
  }
  return found;
}

std::string firmware_line(const char* name, const Firmware& f) {
  const fx2image::Load& last = f.runs.back();
  std::string line = printed_text("Firmware %s: %zu bytes", shown_text(name).c_str(), f.bytes);
  if (f.runs.size() > 1) line += printed_text(" in %zu runs", f.runs.size());
  line += printed_text(" from 0x%04X to 0x%04zX", f.runs.front().address, last.address + last.bytes.size() - 1);
  if (f.padding > 0) line += printed_text(", its last %zu bytes (0x%02X) left out as padding", f.padding, f.pad);
  return line;
}

}  // namespace

void run_boot_image(const char* firmware, const char* out, const BootImageHeader& header) {
  const OutFile file = open_out_file(out, boot_image_words);
  const Firmware f = read_firmware(firmware);
  const std::vector<fx2image::Whole> whole = placeholders(f);
  const std::vector<fx2image::Load> loads = fx2image::firmware_loads(f.runs, whole);
  const std::vector<uint8_t> image = fx2image::boot_image(
      {fx2image::load_mark, header.pair.vendor, header.pair.product, header.device, header.configuration}, loads);
  if (image.size() > fx2::eeprom_size)
    refuse(firmware, printed_text("makes a boot image of %zu bytes, more than the %zu of the EEPROM", image.size(),
                                  fx2::eeprom_size));
  save_out_file(file, out, boot_image_words, image);
  std::printf("%s\n", firmware_line(firmware, f).c_str());
  if (whole.empty())
    print_warning("the firmware %s holds no serial-number placeholder: a remaster writes its boot image unstamped",
                  shown_text(firmware).c_str());
  std::printf("Saved as %s\n\n", shown_text(out).c_str());
  print_inspection(
      {out, static_cast<long long>(image.size()), sha256_hex(image.data(), image.size()), false, image, true, ""});
  std::exit(0);
}
