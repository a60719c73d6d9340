#include "fx2image/boot_image.h"

#include <cassert>
#include <cstdio>
#include <utility>

#include "usbdevice/protocol.h"

namespace fx2image {

namespace {

uint16_t little16(std::span<const uint8_t> b, std::size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint16_t big16(std::span<const uint8_t> b, std::size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

void put_big16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v & 0xFF));
}

void put_little16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

BootImage flawed(BootImage b, Flaw flaw, std::size_t at) {
  b.boot = Boot::never_enumerates;
  b.flaw = flaw;
  b.flaw_at = at;
  return b;
}

BootImage flawed(BootImage b, Flaw flaw, const Record& r) {
  b.flawed_record = r;
  return flawed(std::move(b), flaw, r.offset);
}

std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

std::string pair_of(const Header& h) { return hex4(h.vendor) + ":" + hex4(h.product); }

std::string records_loaded(const BootImage& b) {
  return std::to_string(b.records.size()) + (b.records.size() == 1 ? " record" : " records");
}

std::string at_offset(std::size_t offset) { return "the record at offset 0x" + hex4(static_cast<unsigned>(offset)); }

std::string bytes_text(std::size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

}  // namespace

bool loader_writes(uint32_t address, std::size_t length) {
  if (length == 0) return true;
  const uint64_t end = uint64_t{address} + length;
  const uint64_t data_ram_end = uint64_t{fx2::data_ram_address} + fx2::data_ram_size;
  return end <= fx2::program_memory_size || (address >= fx2::data_ram_address && end <= data_ram_end) ||
         (address == fx2::CPUCS && length == 1);
}

BootImage read_boot_image(std::span<const uint8_t> image) {
  BootImage b;
  if (image.empty() || (image[0] != load_mark && image[0] != ids_mark)) return b;
  if (image.size() < header_size) return flawed(b, Flaw::header_cut, 0);
  b.header = Header{image[0], little16(image, 1), little16(image, 3), little16(image, 5), image[7]};
  const bool disconnected = (b.header->configuration & disconnect_bit) != 0;
  if (image[0] == ids_mark) {
    if (disconnected) return flawed(b, Flaw::stays_disconnected, configuration_offset);
    b.boot = Boot::ids_only;
    return b;
  }
  // The reset bit as the records leave it; the chip holds the 8051 while it loads.
  uint8_t cpucs = 1;
  std::size_t at = header_size;
  for (bool last = false; !last;) {
    if (at == image.size()) return flawed(b, Flaw::no_last_record, at);
    if (image.size() - at < record_header_size) return flawed(b, Flaw::record_past_end, at);
    const uint16_t length_field = big16(image, at);
    const Record r{at, big16(image, at + 2), static_cast<std::size_t>(length_field & ~last_record_bit),
                   (length_field & last_record_bit) != 0};
    // The loader would take the low 10 bits and read the rest as records.
    if (r.length > max_record_length) return flawed(b, Flaw::record_too_long, r);
    if (image.size() - at - record_header_size < r.length) return flawed(b, Flaw::record_past_end, r);
    if (!loader_writes(r.address, r.length)) return flawed(b, Flaw::outside_memory, r);
    if (r.address == fx2::CPUCS && r.length == 1) cpucs = image[at + record_header_size] & 1;
    b.records.push_back(r);
    last = r.last;
    at += record_header_size + r.length;
  }
  if (cpucs != 0 && disconnected) return flawed(b, Flaw::stays_disconnected, configuration_offset);
  b.boot = cpucs == 0 ? Boot::firmware : Boot::held;
  return b;
}

std::span<const uint8_t> record_bytes(std::span<const uint8_t> image, const Record& r) {
  return image.subspan(r.offset + record_header_size, r.length);
}

std::string describe(const BootImage& b) {
  switch (b.boot) {
    case Boot::firmware:
      return "boots: the chip loads " + records_loaded(b) + " and starts the 8051 (header " + pair_of(*b.header) + ")";
    case Boot::held:
      return "the chip loads " + records_loaded(b) + " but never starts the 8051: it comes up as " +
             pair_of(*b.header) + " without firmware";
    case Boot::ids_only:
      return "IDs only (0xC0): the chip comes up as " + pair_of(*b.header) + " without firmware";
    case Boot::bare_chip:
      return "no boot image: the chip comes up as the bare chip " + hex4(fx2::bare_chip.vendor) + ":" +
             hex4(fx2::bare_chip.product);
    case Boot::never_enumerates:
      break;
  }
  const std::string never = "the chip never comes up: ";
  switch (b.flaw) {
    case Flaw::header_cut:
      return never + "the header is cut";
    case Flaw::record_past_end:
      return never + at_offset(b.flaw_at) + " runs past the end";
    case Flaw::no_last_record:
      return never + "the records end without the last one";
    case Flaw::outside_memory:
      return never + at_offset(b.flaw_at) + " writes outside program memory, the data RAM and CPUCS";
    case Flaw::record_too_long:
      return never + at_offset(b.flaw_at) + " is " + bytes_text(b.flawed_record ? b.flawed_record->length : 0) +
             " long, and the loader reads a length of 10 bits, 1023 at most";
    case Flaw::stays_disconnected:
      return never + "the configuration byte's disconnect bit keeps it off the bus, and " +
             (b.header && b.header->mark == ids_mark ? "0xC0 runs no firmware" : "the records never start the 8051") +
             " to connect it";
    case Flaw::none:
      break;
  }
  return never + "its records are not well formed";
}

std::string configuration_text(uint8_t configuration) {
  std::string text;
  auto add = [&text](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
  if (configuration & disconnect_bit) add("disconnect");
  if (configuration & i2c_400khz_bit) add("400 kHz I2C");
  const unsigned other = configuration & ~(disconnect_bit | i2c_400khz_bit) & 0xFF;
  if (other != 0) {
    char number[8];
    std::snprintf(number, sizeof number, "0x%02X", other);
    add(std::string("other bits ") + number);
  }
  return text.empty() ? "no bit set" : text;
}

std::vector<uint8_t> boot_image(const Header& header, const std::vector<Load>& loads) {
  std::vector<uint8_t> b{header.mark};
  put_little16(b, header.vendor);
  put_little16(b, header.product);
  put_little16(b, header.device);
  b.push_back(header.configuration);
  for (std::size_t i = 0; i < loads.size(); ++i) {
    const Load& l = loads[i];
    const bool last = i + 1 == loads.size();
    assert(l.bytes.size() <= max_record_length);
    put_big16(b, static_cast<uint16_t>(l.bytes.size() | (last ? last_record_bit : 0)));
    put_big16(b, l.address);
    b.insert(b.end(), l.bytes.begin(), l.bytes.end());
  }
  return b;
}

}  // namespace fx2image
