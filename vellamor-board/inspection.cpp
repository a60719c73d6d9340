#include "vellamor-board/inspection.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "boardchoice/board_words.h"
#include "console/failure.h"
#include "console/shown_text.h"
#include "files/input_file.h"
#include "fx2image/boot_image.h"
#include "fx2image/image_file.h"
#include "fx2image/intel_hex.h"
#include "sernum/sernum.h"
#include "usbdevice/protocol.h"

namespace {

// "  records:     ...", the values of a block in one column.
void field(const char* label, const std::string& value) {
  std::printf("  %-13s%s\n", (std::string(label) + ":").c_str(), value.c_str());
}

void more(const std::string& value) { std::printf("  %-13s%s\n", "", value.c_str()); }

std::string byte_count(std::size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

std::string header_text(const fx2image::BootImage& b, std::span<const uint8_t> image) {
  if (!b.header) {
    if (image.empty()) return "none (no bytes)";
    if (b.flaw == fx2image::Flaw::header_cut) return printed_text("0x%02X, cut short", image[0]);
    return printed_text("none (first byte 0x%02X)", image[0]);
  }
  const fx2image::Header& h = *b.header;
  return printed_text("0x%02X, vendor 0x%04X, product 0x%04X, device 0x%04X, configuration 0x%02X (%s)", h.mark,
                      h.vendor, h.product, h.device, h.configuration,
                      fx2image::configuration_text(h.configuration).c_str());
}

void print_records(const fx2image::BootImage& b) {
  using fx2image::Flaw;
  if (!b.header || b.header->mark == fx2image::ids_mark) {
    field("records", b.header ? "none (0xC0 loads nothing)" : "none");
    return;
  }
  const std::size_t n = b.records.size();
  std::string summary = std::to_string(n);
  // The records are all there when the chip only stays disconnected.
  if (b.never_enumerates() && b.flaw != Flaw::stays_disconnected)
    summary += printed_text(" before the flaw at 0x%04zX", b.flaw_at);
  summary += n > 0 && b.records.back().last ? printed_text(", the last at 0x%04zX", b.records.back().offset)
                                            : ", no last record";
  field("records", summary);
  for (const fx2image::Record& r : b.records)
    more(printed_text("at 0x%04zX: %s to 0x%04X%s", r.offset, byte_count(r.length).c_str(), r.address,
                      r.last ? ", the last" : ""));
}

// Where the record that holds `length` bytes from `offset` of the image
// puts them, when one does.
std::string in_a_record(const fx2image::BootImage& b, std::size_t offset, std::size_t length) {
  for (const fx2image::Record& r : b.records) {
    const std::size_t first = r.offset + fx2image::record_header_size;
    if (offset >= first && offset + length <= first + r.length)
      return printed_text(", address 0x%04zX in the record at 0x%04zX", r.address + (offset - first), r.offset);
  }
  return "";
}

std::string placeholder_text(const fx2image::BootImage& b, std::span<const uint8_t> image) {
  const int32_t n = static_cast<int32_t>(image.size());
  const int32_t at = find_placeholder(image.data(), n);
  if (at >= 0)
    return printed_text("at 0x%X", static_cast<unsigned>(at)) +
           in_a_record(b, static_cast<std::size_t>(at), sizeof SERNUM_PLACEHOLDER);
  std::u16string serial;
  const int32_t stamped = find_stamped_serial(image.data(), n, serial);
  if (stamped < 0) return "none, and no serial stamped";
  return printed_text("none; stamped at 0x%X with %s", static_cast<unsigned>(stamped), presenting(serial).c_str()) +
         in_a_record(b, static_cast<std::size_t>(stamped), sizeof(SERNUM));
}

// Why stage 3 would refuse it.
std::string refusal(const InspectedImage& i) {
  if (!i.why.empty()) return i.why;
  if (i.fits) return "66 bytes or fewer";
  return printed_text("more than the %zu bytes of the EEPROM that are not padding", fx2::eeprom_size);
}

}  // namespace

bool print_inspection(const InspectedImage& i) {
  std::printf("%s\n", shown_text(i.name).c_str());
  const std::string size = byte_count(static_cast<std::size_t>(i.size));
  field("size", i.intel_hex && i.fits ? size + " of Intel HEX, an image of " + byte_count(i.image.size())
                : i.intel_hex         ? size + " of Intel HEX"
                                      : size);
  if (!i.sha256.empty()) field("SHA-256", i.sha256);
  // As stage 3 counts: an image of the placeholder's size or less is none.
  if (!i.fits || i.image.size() <= sizeof(SERNUM)) {
    field("verdict", "cannot be used: " + refusal(i));
    return false;
  }
  const fx2image::BootImage b = fx2image::read_boot_image(i.image);
  field("boot header", header_text(b, i.image));
  print_records(b);
  field("placeholder", placeholder_text(b, i.image));
  field("verdict", fx2image::describe(b));
  return b.boots();
}

bool inspect_file(const char* name) {
  const int fd = open_input_file(name);
  if (fd < 0) {
    const int error_number = errno;
    std::printf("%s\n", shown_text(name).c_str());
    field("verdict", "cannot be opened: " + input_file_refusal(name, error_number));
    return false;
  }
  std::vector<uint8_t> buffer(fx2::eeprom_size);
  const bool intel_hex = is_intel_hex_name(name);
  const ImageFile file = read_image_file(fd, buffer, intel_hex);
  ::close(fd);
  const std::size_t n = static_cast<std::size_t>(file.n);
  return print_inspection({name, file.size, file.sha256, intel_hex, std::span(buffer).first(n), file.fits, file.why});
}
