// Intel HEX images: what the reader places where, and which files it
// refuses at which line.
#include "fx2image/intel_hex.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "counting.h"
#include "tests/support/intel_hex_text.h"
#include "tests/support/temp_folder.h"

namespace {

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// The lines, each ended by a line feed.
std::string lines(const std::vector<std::string>& records) {
  std::string text;
  for (const std::string& record : records) text += record + "\n";
  return text;
}

const std::string end_record = hex_record(0x01, 0, {});

// A record with its checksum one off.
std::string bad_checksum(const std::string& record) {
  std::string text = record;
  char& last = text.back();
  last = last == '0' ? '1' : '0';
  return text;
}

IntelHexImage read(const std::string& text, std::vector<uint8_t>& buffer) {
  const std::vector<uint8_t> file = bytes_of(text);
  return read_intel_hex(file.data(), file.size(), buffer.data(), static_cast<int>(buffer.size()));
}

TEST(IntelHexName, EndsInHexOrIhx) {
  const struct {
    const char* name;
    bool hex;
  } cases[] = {
      {"firmware.bix.hex", true},
      {"firmware.bix.ihx", true},
      {"FIRMWARE.BIX.HEX", true},
      {"a.iic.Ihx", true},
      {".hex", true},
      {"firmware.bix", false},
      {"firmware.hex.bix", false},
      {"firmware.hexx", false},
      {"hex", false},
      {"firmwarehex", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_intel_hex_name(c.name), c.hex) << c.name;
}

// Files the reader takes: each byte at its address, 0xFF in the gaps up to
// the highest byte, zero beyond it.
TEST(ReadIntelHex, PlacesEachByteAtItsAddress) {
  const std::vector<uint8_t> a = counting(16, 0x10), b = counting(5, 0xA0);
  const struct {
    const char* name;
    std::string text;
    int capacity;
    std::vector<std::pair<int, std::vector<uint8_t>>> placed;  // address, bytes
    int size;
  } cases[] = {
      {"two records", lines({hex_record(0, 0, a), hex_record(0, 16, b), end_record}), 16384, {{0, a}, {16, b}}, 21},
      {"out of order, with a gap",
       lines({hex_record(0, 0x200, b), hex_record(0, 0x100, a), end_record}),
       16384,
       {{0x100, a}, {0x200, b}},
       0x205},
      {"nothing below the first record", lines({hex_record(0, 0x1000, a), end_record}), 16384, {{0x1000, a}}, 0x1010},
      {"CR LF line ends", hex_record(0, 0, a) + "\r\n" + end_record + "\r\n", 16384, {{0, a}}, 16},
      {"lower-case digits",
       [&] {
         std::string text = lines({hex_record(0, 0, a), end_record});
         for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
         return text;
       }(),
       16384,
       {{0, a}},
       16},
      {"no line feed after the end record", hex_record(0, 0, a) + "\n" + end_record, 16384, {{0, a}}, 16},
      {"blank lines and white space around records",
       "\n  \t\r\n " + hex_record(0, 0, a) + " \t\r\n\n" + end_record + "\r\n\r\n  \n",
       16384,
       {{0, a}},
       16},
      {"the last byte of the memory", lines({hex_record(0, 8192 - 5, b), end_record}), 8192, {{8192 - 5, b}}, 8192},
      {"an empty data record", lines({hex_record(0, 0, a), hex_record(0, 0x7000, {}), end_record}), 8192, {{0, a}}, 16},
      {"extended linear address 0",
       lines({hex_record(0x04, 0, {0, 0}), hex_record(0, 0x20, a), end_record}),
       16384,
       {{0x20, a}},
       0x30},
      {"extended segment address 0x10: from 0x100",
       lines({hex_record(0x02, 0, {0x00, 0x10}), hex_record(0, 0x20, a), hex_record(0x02, 0, {0, 0}),
              hex_record(0, 0, b), end_record}),
       16384,
       {{0, b}, {0x120, a}},
       0x130},
      {"start address records, ignored",
       lines({hex_record(0, 0x105, a), hex_record(0x03, 0, {0, 0, 0x01, 0x05}), hex_record(0x05, 0, {0, 0, 0x01, 0x05}),
              end_record}),
       16384,
       {{0x105, a}},
       0x115},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> buffer(static_cast<std::size_t>(c.capacity), 0xEE);
    const IntelHexImage got = read(c.text, buffer);
    EXPECT_TRUE(got.ok()) << "line " << got.error_line << ": " << got.error;
    EXPECT_EQ(got.size, c.size);
    std::vector<uint8_t> expected(static_cast<std::size_t>(c.capacity), 0);
    std::fill_n(expected.begin(), c.size, 0xFF);
    for (const auto& [at, bytes] : c.placed) std::copy(bytes.begin(), bytes.end(), expected.begin() + at);
    EXPECT_EQ(buffer, expected);
  }
}

// Where the records placed bytes: adjacent records as one run, a gap
// between runs, in address order whatever the order of the lines.
TEST(ReadIntelHex, SaysWhereItsRecordsPlacedBytes) {
  const std::vector<uint8_t> a = counting(16, 0x10), b = counting(5, 0xA0);
  const struct {
    const char* name;
    std::string text;
    std::vector<PlacedBytes> placed;
  } cases[] = {
      {"two adjacent records", lines({hex_record(0, 0, a), hex_record(0, 16, b), end_record}), {{0, 21}}},
      {"out of order, with a gap",
       lines({hex_record(0, 0x200, b), hex_record(0, 0x100, a), end_record}),
       {{0x100, 16}, {0x200, 5}}},
      {"adjacent out of order", lines({hex_record(0, 16, b), hex_record(0, 0, a), end_record}), {{0, 21}}},
      {"an empty data record between", lines({hex_record(0, 0, a), hex_record(0, 16, {}), end_record}), {{0, 16}}},
      {"0xFF bytes are placed bytes", lines({hex_record(0, 4, {0xFF, 0xFF}), end_record}), {{4, 2}}},
      {"nothing", lines({end_record}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> buffer(16384);
    const IntelHexImage got = read(c.text, buffer);
    ASSERT_TRUE(got.ok()) << got.error;
    EXPECT_EQ(got.placed, c.placed);
  }
}

// Files the reader refuses: the first error's line and what it says; the
// buffer is left zero.
TEST(ReadIntelHex, RefusesAtTheLineOfTheFirstError) {
  const std::vector<uint8_t> a = counting(16, 0x10);
  const std::string record = hex_record(0, 0, a);
  const struct {
    const char* name;
    std::string text;
    int capacity;
    int line;
    const char* error;
  } cases[] = {
      {"bad checksum", lines({record, bad_checksum(hex_record(0, 16, a)), end_record}), 16384, 2, "bad checksum 0x"},
      {"bad checksum of the end record", lines({record, bad_checksum(end_record)}), 16384, 2, "bad checksum"},
      {"beyond the RAM", lines({record, hex_record(0, 16384 - 8, a), end_record}), 16384, 2,
       "data at 0x3FF8 to 0x4007, beyond the 16384 bytes the image may hold"},
      {"beyond the EEPROM, inside the RAM", lines({hex_record(0, 0x2000, a), end_record}), 8192, 1,
       "data at 0x2000 to 0x200F, beyond the 8192 bytes"},
      {"beyond by an extended linear address",
       lines({record, hex_record(0x04, 0, {0, 1}), hex_record(0, 0, a), end_record}), 16384, 3,
       "data at 0x10000 to 0x1000F, beyond"},
      {"beyond by an extended segment address", lines({hex_record(0x02, 0, {0x04, 0x00}), record, end_record}), 16384,
       2, "data at 0x4000 to 0x400F, beyond"},
      {"beyond by the highest extended linear address",
       lines({hex_record(0x04, 0, {0xFF, 0xFF}), hex_record(0, 0xFFF8, a), end_record}), 16384, 2,
       "data at 0xFFFFFFF8 to 0x100000007, beyond"},
      {"a record that would wrap within its segment", lines({hex_record(0, 0xFFF8, a), end_record}), 16384, 1,
       "data at 0xFFF8 to 0x10007, beyond"},
      {"overlapping by one byte", lines({record, hex_record(0, 0x20, a), hex_record(0, 0x0F, {0x99}), end_record}),
       16384, 3, "data at 0xF, which line 1 gave already"},
      {"the same record twice", lines({record, record, end_record}), 16384, 2, "data at 0x0, which line 1 gave"},
      {"overlapping through a segment",
       lines({hex_record(0, 0x100, a), hex_record(0x02, 0, {0, 0x01}), hex_record(0, 0xF8, a), end_record}), 16384, 3,
       "data at 0x108, which line 1 gave already"},
      {"no end record", lines({record, hex_record(0, 16, a)}), 16384, 3, "the file ends without an end-of-file record"},
      {"no end record, no last line feed", record, 16384, 2, "the file ends without an end-of-file record"},
      {"an empty file", "", 16384, 1, "the file ends without an end-of-file record"},
      {"blank lines only", "\n\r\n \n", 16384, 4, "the file ends without an end-of-file record"},
      {"a raw image named .hex", "\x02\x03\x10\x55", 16384, 1, "no record: a record begins with ':'"},
      {"a garbage line", lines({record, "hello", end_record}), 16384, 2, "no record"},
      {"a comment line", lines({"; built by the tool chain", record, end_record}), 16384, 1, "no record"},
      {"a digit that is no digit", lines({record, ":10001000" + std::string(31, '0') + "G", end_record}), 16384, 2,
       "column 41: no hexadecimal digit"},
      {"a NUL byte in a record", lines({record, std::string(":000000") + '\0' + "1FF"}), 16384, 2, "column 8"},
      {"cut inside a record", lines({record, record.substr(0, 22)}), 16384, 2, "an odd number of hexadecimal digits"},
      {"cut inside a record, at a byte", lines({record, record.substr(0, 23)}), 16384, 2,
       "the record is cut short: 11 bytes where its byte count calls for 21"},
      {"shorter than any record", lines({":0000"}), 16384, 1, "the record is cut short: 2 bytes where"},
      {"a colon alone", lines({":"}), 16384, 1, "the record is cut short: 0 bytes where its byte count calls for 5"},
      {"longer than its byte count", lines({hex_record(0, 0, a, 15), end_record}), 16384, 1,
       "the record is longer than its byte count says: 21 bytes where it calls for 20"},
      {"unknown record type", lines({record, hex_record(0x06, 0, {}), end_record}), 16384, 2,
       "unknown record type 0x06"},
      {"end record with data", lines({record, hex_record(0x01, 0, {0})}), 16384, 2,
       "an end-of-file record with 1 data"},
      {"extended address of 1 byte", lines({hex_record(0x04, 0, {0}), end_record}), 16384, 1, "an extended address"},
      {"start address of 2 bytes", lines({hex_record(0x03, 0, {0, 0}), end_record}), 16384, 1, "a start address"},
      {"a record after the end record", lines({end_record, record}), 16384, 2,
       "text after the end-of-file record of line 1"},
      {"two end records", lines({record, end_record, end_record}), 16384, 3, "text after the end-of-file record"},
      {"garbage after the end record", lines({record, end_record, "\x1A"}), 16384, 3, "text after"},
      {"the first of two errors", lines({record, bad_checksum(record), "garbage", end_record}), 16384, 2,
       "bad checksum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> buffer(static_cast<std::size_t>(c.capacity), 0xEE);
    const IntelHexImage got = read(c.text, buffer);
    EXPECT_FALSE(got.ok());
    EXPECT_EQ(got.error_line, c.line);
    EXPECT_NE(got.error.find(c.error), std::string::npos) << got.error;
    EXPECT_EQ(got.size, 0);
    EXPECT_EQ(buffer, std::vector<uint8_t>(buffer.size(), 0));
  }
}

// The HEX the tests and the fuzz target write is objcopy's, byte for byte,
// and what objcopy makes of bytes reads back to those bytes.
TEST(ReadIntelHex, ObjcopysFilesReadBackToTheirBytes) {
  const struct {
    std::size_t size;
    uint16_t at;
  } cases[] = {{1, 0}, {16, 0}, {17, 0}, {67, 0}, {2065, 0}, {16384, 0}, {40, 0x105}, {8192 - 0x1000, 0x1000}};
  TempFolder folder("intel-hex-test");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes at " + std::to_string(c.at));
    std::vector<uint8_t> bytes(c.size);
    for (std::size_t i = 0; i < c.size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
    folder.write("image.bin", bytes);
    run_objcopy({"-I", "binary", "-O", "ihex", "--change-addresses", std::to_string(c.at), folder.file("image.bin"),
                 folder.file("image.hex")});
    const std::string text = folder.text("image.hex");
    EXPECT_EQ(text, objcopy_ihex(bytes, c.at));

    std::vector<uint8_t> buffer(16384);
    const IntelHexImage got = read(text, buffer);
    ASSERT_TRUE(got.ok()) << "line " << got.error_line << ": " << got.error;
    EXPECT_EQ(got.size, static_cast<int>(c.at + c.size));
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + c.at), std::vector<uint8_t>(c.at, 0xFF));
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + c.at, buffer.begin() + got.size), bytes);
  }
}

}  // namespace
