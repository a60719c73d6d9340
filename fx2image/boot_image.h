// The FX2's boot EEPROM as the chip's own loader reads it at power-up, and
// what the chip then becomes. The board model boots from it, and the
// commands can ask the same of an image before they write it. doc/design.md
// says which public description of the chip each rule rests on.
//
// First byte 0xC2: an 8-byte header (the mark, vendor, product and device
// IDs, 16 bits each, little-endian, and a configuration byte), then records:
// a 16-bit big-endian length field whose top bit marks the last record, a
// 16-bit big-endian address, and that many bytes, which the loader writes
// into the chip. First byte 0xC0: the header alone; the chip enumerates
// with its IDs and loads nothing. Anything else is no boot image: the bare
// chip.
//
// The loader reads a record's length in the field's low 10 bits, so a
// field with any of bits 14 to 10 set (more than 1023 bytes) is a record
// the chip does not load as written. It writes program memory (0x0000 to
// 0x3FFF), the data RAM (0xE000 to 0xE1FF) and CPUCS (0xE600) and nothing
// else this system knows of, so a record that writes any other address
// makes the image one the chip does not boot; so does a record that runs
// past the end of the bytes read, and a stream that ends without its last
// record. Such a board is taken never to enumerate: what a real chip makes
// of it is undefined, and this is the pessimistic reading. The
// configuration byte's disconnect bit keeps the chip off the bus until a
// firmware connects it: with no firmware to run (0xC0, or records that
// leave the 8051 held) it never enumerates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace fx2image {

constexpr uint8_t load_mark = 0xC2;            // the header, then records to load
constexpr uint8_t ids_mark = 0xC0;             // the header's IDs, nothing loaded
constexpr std::size_t header_size = 8;         // mark, vendor, product, device, configuration
constexpr std::size_t record_header_size = 4;  // length and last-record bit, address
constexpr uint16_t last_record_bit = 0x8000;
constexpr std::size_t max_record_length = 0x3FF;  // the loader's 10-bit length
constexpr std::size_t configuration_offset = 7;
constexpr uint8_t disconnect_bit = 0x40;  // the chip stays off the bus until its firmware connects
constexpr uint8_t i2c_400khz_bit = 0x01;  // the loader reads the EEPROM at 400 kHz, not 100

struct Header {
  uint8_t mark;  // load_mark or ids_mark
  uint16_t vendor;
  uint16_t product;
  uint16_t device;
  uint8_t configuration;
  bool operator==(const Header&) const = default;
};

// One record as the loader reads it.
struct Record {
  std::size_t offset;  // of its length field in the image
  uint16_t address;    // where its first byte goes
  std::size_t length;  // the bytes it writes, after its 4-byte header: the
                       // field's low 15 bits, as written
  bool last;
  bool operator==(const Record&) const = default;
};

// What the chip comes up as.
enum class Boot {
  firmware,          // 0xC2: the records are loaded and the 8051 runs them
  held,              // 0xC2: the records are loaded, but none lets the 8051 run
  ids_only,          // 0xC0: the header's IDs, no firmware
  bare_chip,         // no boot image: the chip's own identity, no firmware
  never_enumerates,  // 0xC2 whose records are not well formed, or no
                     // firmware to connect a chip told to stay disconnected
};

// Why the chip never enumerates: a 0xC2 image that is not well formed,
// or a chip left disconnected.
enum class Flaw {
  none,
  header_cut,          // the bytes end inside the header
  record_past_end,     // a record, or its header, runs past the end
  no_last_record,      // the records reach the end without the last one
  outside_memory,      // a record writes outside program memory, the data RAM and CPUCS
  record_too_long,     // a record's length field has bits 14 to 10 set: over 1023 bytes
  stays_disconnected,  // the disconnect bit, and no firmware runs to connect the chip
};

// The verdict: what the chip comes up as, and where it never does, why and
// at which record, for a caller to test and to print (describe).
struct BootImage {
  Boot boot = Boot::bare_chip;
  Flaw flaw = Flaw::none;
  // Offset of the flawed record, or where the bytes end; of the
  // configuration byte for stays_disconnected.
  std::size_t flaw_at = 0;
  // The flawed record as its header reads, where the header is whole: its
  // offset is flaw_at, its length the one written.
  std::optional<Record> flawed_record;
  std::optional<Header> header;  // with either mark, when it is whole
  // The well-formed records in the order the loader takes them: all of
  // them, or those before the flaw.
  std::vector<Record> records;
  bool boots() const { return boot == Boot::firmware; }
  bool bare_chip() const { return boot == Boot::bare_chip; }
  bool never_enumerates() const { return boot == Boot::never_enumerates; }
};

// Reads `image` as the loader reads the EEPROM: its bytes are all there is
// (8192 for the board's EEPROM; for an image file, its own size).
BootImage read_boot_image(std::span<const uint8_t> image);

// The bytes record `r` of `image` writes.
std::span<const uint8_t> record_bytes(std::span<const uint8_t> image, const Record& r);

// Whether the loader writes addresses `address` to `address + length - 1`:
// program memory, the data RAM, or CPUCS alone.
bool loader_writes(uint32_t address, std::size_t length);

// What the chip makes of it, in one line without a line end, for people:
// what it comes up as, or why it never comes up.
std::string describe(const BootImage& b);

// The configuration byte's bits by name ("disconnect, 400 kHz I2C"), any
// other bits as a number; "no bit set" for 0.
std::string configuration_text(uint8_t configuration);

// One record to build: its address and its bytes.
struct Load {
  uint16_t address;
  std::vector<uint8_t> bytes;
};

// A 0xC2 image of `header`'s IDs and configuration that loads `loads` in
// order, the last one marked as such; the bytes the loader reads, nothing
// after them. Each load holds at most max_record_length bytes.
std::vector<uint8_t> boot_image(const Header& header, const std::vector<Load>& loads);

}  // namespace fx2image
