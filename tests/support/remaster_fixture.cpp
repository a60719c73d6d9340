#include "tests/support/remaster_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "boardmodel/maker_eeprom.h"
#include "record/run_record.h"
#include "tests/support/sim_settings.h"

std::vector<uint8_t> image_bytes(std::size_t size, long placeholder_at, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    uint8_t b = static_cast<uint8_t>(i * 5 + seed);
    bytes[i] = b == 3 ? 4 : b;
  }
  if (placeholder_at >= 0) {
    std::vector<uint8_t> placeholder = descriptor_for("Sernum00000000000000000000000000");
    placeholder[0] = 0x42;
    std::copy(placeholder.begin(), placeholder.end(), bytes.begin() + placeholder_at);
  }
  return bytes;
}

std::vector<uint8_t> descriptor_for(const std::string& text) {
  std::vector<uint8_t> d(66, 0);
  d[0] = static_cast<uint8_t>(2 + 2 * text.size());
  d[1] = 3;
  for (std::size_t i = 0; i < text.size(); ++i) d[2 + 2 * i] = static_cast<uint8_t>(text[i]);
  return d;
}

std::vector<uint8_t> stamped(std::vector<uint8_t> image, long at, const std::string& text) {
  std::vector<uint8_t> d = descriptor_for(text);
  std::copy(d.begin(), d.end(), image.begin() + at);
  return image;
}

void Remaster::SetUp() {
  folder.write("a.bix", ram);
  folder.write("b.iic", eeprom);
}

CommandRun Remaster::run(const std::vector<std::string>& args, const std::string& settings,
                         const std::vector<std::string>& env) {
  std::vector<std::string> all{"VELLAMOR_BOARD=sim", "VELLAMOR_SIM=" + settings, "VELLAMOR_SIM_DIR=sim"};
  all.insert(all.end(), env.begin(), env.end());
  return run_vellamor(args, {.env = all, .folder = folder.path()});
}

CommandRun Remaster::run_board(const std::vector<std::string>& args, const std::string& settings,
                               const std::vector<std::string>& env) {
  std::vector<std::string> all{"VELLAMOR_BOARD=sim", "VELLAMOR_SIM=" + settings, "VELLAMOR_SIM_DIR=sim"};
  all.insert(all.end(), env.begin(), env.end());
  return run_vellamor_board(args, {.env = all, .folder = folder.path()});
}

std::vector<std::string> fields_of(const std::string& line) {
  const std::vector<std::string_view> fields = record_line_fields(line);
  return {fields.begin(), fields.end()};
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::vector<std::string> file_lines(const std::string& path) {
  std::ifstream f(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(f, line);) lines.push_back(line);
  return lines;
}

std::string serial_printed(const std::string& out) {
  const std::string before = "Writing new RAM serial number: [";
  const std::size_t from = out.find(before);
  if (from == std::string::npos) return "";
  const std::size_t start = from + before.size();
  return out.substr(start, out.find(']', start) - start);
}

std::vector<std::string> Remaster::trace() const { return file_lines(folder.file("sim/trace.log")); }

CommandRun Remaster::on_simulated_board(const std::string& settings, const std::vector<std::string>& args) {
  new_board();
  return run(args, "wait=0," + settings);
}

std::vector<uint8_t> Remaster::eeprom_holding(const std::string& serial) const {
  std::vector<uint8_t> expected = stamped(eeprom, 0x40, serial);
  expected.resize(8192, 0xFF);
  return expected;
}

CommandRun Remaster::run_board(const std::string& operation, const std::vector<std::string>& args) {
  std::vector<std::string> all{operation};
  all.insert(all.end(), args.begin(), args.end());
  return run_board(all);
}

std::vector<uint8_t> Remaster::new_board_eeprom(const std::string& settings) {
  return sim::maker_eeprom(settings_of(settings));
}

void Remaster::new_board() const { std::filesystem::remove_all(folder.file("sim")); }

std::vector<uint8_t> eeprom_after_write(std::vector<uint8_t> before, const std::vector<uint8_t>& image, int reached) {
  const int size = static_cast<int>(image.size());
  if (reached == 0) return before;
  before[0] = 0xFF;
  const int body_to = reached == all_but_first_block ? size : reached;
  for (int i = 32; i < body_to && i < size; ++i) before[i] = image[i];
  if (reached == size) std::copy_n(image.begin(), std::min(size, 32), before.begin());
  return before;
}

std::vector<uint8_t> bootable_eeprom_image() {
  // Header and the first record's head, 12 bytes before the program; the
  // last record: one byte, 0, to CPUCS.
  return joined(
      {boot_header(), record_head(683, 0), image_bytes(683, 0x40 - 12, 2), record_head(0x8001, 0xE600), {0x00}});
}

std::vector<uint8_t> lost_board_image() {
  return joined({{0xC2, 0xB4, 0x04, 0x13, 0x86, 0, 0, 4, 0x7F, 0xFF, 0, 0}, std::vector<uint8_t>(100)});
}

std::vector<uint8_t> joined(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> all;
  for (const std::vector<uint8_t>& p : parts)
    for (uint8_t b : p) all.push_back(b);
  return all;
}

std::vector<uint8_t> boot_header(uint8_t mark, uint8_t configuration) {
  return {mark, 0xD0, 0x16, 0xB4, 0x05, 0x01, 0x00, configuration};
}

std::vector<uint8_t> record_head(unsigned length, uint16_t address) {
  return {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(address >> 8),
          static_cast<uint8_t>(address & 0xFF)};
}

std::string through_images(const std::string& serial) {
  return banner() + maker_found() + "\nCurrent device descriptor:\n" + oem_dump() + images_stage(serial);
}

std::string images_stage(const std::string& serial) {
  return "\nLoading new 8051 RAM image from a.bix ... Done (1500 bytes)\n"
         "RAM serial number placeholder found at offset 0x100\n"
         "Writing new RAM serial number: [" +
         serial +
         "]\n"
         "\nLoading new EEPROM image from b.iic ... Done (700 bytes)\n"
         "EEPROM serial number placeholder found at offset 0x40\n"
         "Writing new EEPROM serial number: [" +
         serial + "]\n";
}

std::vector<std::string> fixed_clock(const std::string& utc) {
  const char* const library = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
  if (access(library, R_OK) != 0) return {};
  // The preloaded library comes before the sanitizer's runtime.
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {std::string("LD_PRELOAD=") + library, "FAKETIME=" + utc,
          std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0"};
}
