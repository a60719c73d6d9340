#include "fx2image/boot_image.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fx2image {

void PrintTo(const Record& r, std::ostream* os) {
  *os << "{offset " << r.offset << ", address " << r.address << ", length " << r.length << (r.last ? ", last}" : "}");
}

namespace {

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A 0xC2 header of 16D0:05B4, device 0x0001, configuration 0x04.
const std::vector<uint8_t> header{0xC2, 0xD0, 0x16, 0xB4, 0x05, 0x01, 0x00, 0x04};
// The last record: 0 into CPUCS, the 8051 runs.
const std::vector<uint8_t> release{0x80, 0x01, 0xE6, 0x00, 0x00};

struct Expected {
  Boot boot;
  Flaw flaw;
  std::size_t flaw_at;
  std::vector<Record> records;
};

// The chip's loader over each kind of EEPROM: what it comes up as, the
// records it takes in order, and where a stream that is not well formed
// goes wrong.
TEST(BootImage, WhatTheLoaderMakesOfTheBytes) {
  const std::vector<uint8_t> two_bytes{0x00, 0x02, 0x00, 0x00, 0x12, 0x34};  // 2 bytes at 0x0000
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
    Expected expected;
  };
  const Case cases[] = {
      {"one record and the release",
       cat({header, two_bytes, release}),
       {Boot::firmware, Flaw::none, 0, {{8, 0x0000, 2, false}, {14, 0xE600, 1, true}}}},
      {"erased bytes after the last record",
       cat({header, two_bytes, release, std::vector<uint8_t>(100, 0xFF)}),
       {Boot::firmware, Flaw::none, 0, {{8, 0x0000, 2, false}, {14, 0xE600, 1, true}}}},
      {"the last record of zero bytes",
       cat({header, release, {0x80, 0x00, 0x12, 0x34}}),
       {Boot::firmware, Flaw::none, 0, {{8, 0xE600, 1, true}}}},
      {"released, then more loaded",
       cat({{0xC2, 0, 0, 0, 0, 0, 0, 0}, {0x00, 0x01, 0xE6, 0x00, 0x00}, two_bytes, {0x80, 0x01, 0x3F, 0xFF, 0x77}}),
       {Boot::firmware, Flaw::none, 0, {{8, 0xE600, 1, false}, {13, 0x0000, 2, false}, {19, 0x3FFF, 1, true}}}},
      {"never released",
       cat({header, {0x80, 0x02, 0x00, 0x00, 0x12, 0x34}}),
       {Boot::held, Flaw::none, 0, {{8, 0x0000, 2, true}}}},
      {"released, then held again",
       cat({header, {0x00, 0x01, 0xE6, 0x00, 0x00}, {0x80, 0x01, 0xE6, 0x00, 0x01}}),
       {Boot::held, Flaw::none, 0, {{8, 0xE600, 1, false}, {13, 0xE600, 1, true}}}},
      {"IDs only",
       cat({{0xC0, 0xD0, 0x16, 0xB4, 0x05, 0x01, 0x00, 0x04}, two_bytes}),
       {Boot::ids_only, Flaw::none, 0, {}}},
      {"erased", std::vector<uint8_t>(64, 0xFF), {Boot::bare_chip, Flaw::none, 0, {}}},
      {"zeros", std::vector<uint8_t>(64, 0x00), {Boot::bare_chip, Flaw::none, 0, {}}},
      {"0xC3",
       cat({{0xC3}, std::vector<uint8_t>(header.begin() + 1, header.end()), release}),
       {Boot::bare_chip, Flaw::none, 0, {}}},
      {"nothing at all", {}, {Boot::bare_chip, Flaw::none, 0, {}}},
      {"the header cut", {0xC2, 0xD0, 0x16, 0xB4, 0x05, 0x01, 0x00}, {Boot::never_enumerates, Flaw::header_cut, 0, {}}},
      {"the 0xC0 header cut", {0xC0, 0xD0}, {Boot::never_enumerates, Flaw::header_cut, 0, {}}},
      {"no record at all", header, {Boot::never_enumerates, Flaw::no_last_record, 8, {}}},
      {"no last record",
       cat({header, two_bytes}),
       {Boot::never_enumerates, Flaw::no_last_record, 14, {{8, 0x0000, 2, false}}}},
      {"a record header cut",
       cat({header, two_bytes, {0x80, 0x01, 0xE6}}),
       {Boot::never_enumerates, Flaw::record_past_end, 14, {{8, 0x0000, 2, false}}}},
      {"a record's bytes cut",
       cat({header, two_bytes, {0x80, 0x03, 0x00, 0x10, 0xAA, 0xBB}}),
       {Boot::never_enumerates, Flaw::record_past_end, 14, {{8, 0x0000, 2, false}}}},
      {"erased bytes read as a record",
       cat({header, two_bytes, std::vector<uint8_t>(100, 0xFF)}),
       {Boot::never_enumerates, Flaw::record_past_end, 14, {{8, 0x0000, 2, false}}}},
      // Program memory ends at 0x3FFF; CPUCS is 0xE600 alone.
      {"one past program memory",
       cat({header, {0x00, 0x02, 0x3F, 0xFF, 1, 2}, release}),
       {Boot::never_enumerates, Flaw::outside_memory, 8, {}}},
      {"two bytes at CPUCS",
       cat({header, two_bytes, {0x80, 0x02, 0xE6, 0x00, 0, 0}}),
       {Boot::never_enumerates, Flaw::outside_memory, 14, {{8, 0x0000, 2, false}}}},
      {"the byte before CPUCS",
       cat({header, {0x80, 0x01, 0xE5, 0xFF, 0}}),
       {Boot::never_enumerates, Flaw::outside_memory, 8, {}}},
      {"the byte after CPUCS",
       cat({header, {0x80, 0x01, 0xE6, 0x01, 0}}),
       {Boot::never_enumerates, Flaw::outside_memory, 8, {}}},
      {"past the 16-bit address space",
       cat({header, {0x80, 0x02, 0xFF, 0xFF, 0, 0}}),
       {Boot::never_enumerates, Flaw::outside_memory, 8, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BootImage b = read_boot_image(c.image);
    EXPECT_EQ(b.boot, c.expected.boot);
    EXPECT_EQ(b.flaw, c.expected.flaw);
    EXPECT_EQ(b.flaw_at, c.expected.flaw_at);
    EXPECT_EQ(b.records, c.expected.records);
    EXPECT_EQ(b.boots(), c.expected.boot == Boot::firmware);
    const bool whole_header = (c.image.size() >= 8 && (c.image[0] == 0xC2 || c.image[0] == 0xC0));
    ASSERT_EQ(b.header.has_value(), whole_header);
    if (whole_header) {
      EXPECT_EQ(b.header->mark, c.image[0]);
      EXPECT_EQ(b.header->vendor, c.image[1] | c.image[2] << 8);
      EXPECT_EQ(b.header->product, c.image[3] | c.image[4] << 8);
      EXPECT_EQ(b.header->device, c.image[5] | c.image[6] << 8);
      EXPECT_EQ(b.header->configuration, c.image[7]);
    }
  }
}

TEST(BootImage, RecordBytesAreTheOnesAfterItsHeader) {
  const std::vector<uint8_t> image = cat({header, {0x00, 0x03, 0x01, 0x00, 0xA1, 0xA2, 0xA3}, release});
  const BootImage b = read_boot_image(image);
  ASSERT_EQ(b.records.size(), 2u);
  std::span<const uint8_t> first = record_bytes(image, b.records[0]);
  EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.end()), (std::vector<uint8_t>{0xA1, 0xA2, 0xA3}));
  std::span<const uint8_t> last = record_bytes(image, b.records[1]);
  EXPECT_EQ(std::vector<uint8_t>(last.begin(), last.end()), std::vector<uint8_t>{0x00});
}

// The example EEPROM image: its firmware at 0x0000, then the release.
TEST(BootImage, TheExampleImageBoots) {
  std::ifstream in(VELLAMOR_EXAMPLES "/morvane.iic", std::ios::binary);
  const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(image.size(), 2065u);
  const BootImage b = read_boot_image(image);
  EXPECT_EQ(b.boot, Boot::firmware);
  ASSERT_TRUE(b.header);
  EXPECT_EQ(b.header->vendor, 0x16D0);
  EXPECT_EQ(b.header->product, 0x05B4);
  EXPECT_EQ(b.records, (std::vector<Record>{{8, 0x0000, 2048, false}, {2060, 0xE600, 1, true}}));
  EXPECT_EQ(describe(b), "boots: the chip loads 2 records and starts the 8051 (header 16d0:05b4)");
}

TEST(BootImage, DescribedInOneLine) {
  const std::vector<uint8_t> two_bytes{0x00, 0x02, 0x00, 0x00, 0x12, 0x34};
  struct Case {
    std::vector<uint8_t> image;
    const char* text;
  };
  const Case cases[] = {
      {cat({header, release}), "boots: the chip loads 1 record and starts the 8051 (header 16d0:05b4)"},
      {cat({header, {0x80, 0x02, 0x00, 0x00, 0x12, 0x34}}),
       "the chip loads 1 record but never starts the 8051: it comes up as 16d0:05b4 without firmware"},
      {{0xC0, 0x1F, 0x15, 0x23, 0x00, 0x01, 0x00, 0x00},
       "IDs only (0xC0): the chip comes up as 151f:0023 without firmware"},
      {std::vector<uint8_t>(16, 0xFF), "no boot image: the chip comes up as the bare chip 04b4:8613"},
      {{0xC2, 0x00}, "the chip never comes up: the header is cut"},
      {cat({header, two_bytes, {0x80, 0x03, 0x00, 0x10}}),
       "the chip never comes up: the record at offset 0x000e runs past the end"},
      {cat({header, two_bytes}), "the chip never comes up: the records end without the last one"},
      {cat({header, {0x80, 0x01, 0x40, 0x00, 0x00}}),
       "the chip never comes up: the record at offset 0x0008 writes outside program memory and CPUCS"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(read_boot_image(c.image)), c.text);
}

TEST(BootImage, LoaderWritesProgramMemoryAndCpucsAlone) {
  EXPECT_TRUE(loader_writes(0x0000, 0x4000));
  EXPECT_FALSE(loader_writes(0x0000, 0x4001));
  EXPECT_TRUE(loader_writes(0x3FFF, 1));
  EXPECT_FALSE(loader_writes(0x4000, 1));
  EXPECT_TRUE(loader_writes(0xE600, 1));
  EXPECT_FALSE(loader_writes(0xE600, 2));
  EXPECT_FALSE(loader_writes(0xE5FF, 2));
  EXPECT_TRUE(loader_writes(0xFFFF, 0)) << "a record of no bytes writes nothing";
}

// What the builder writes reads back as the records it was given.
TEST(BootImage, BuiltAsTheLoaderReadsIt) {
  const std::vector<uint8_t> built =
      boot_image({0xC2, 0x16D0, 0x05B4, 0x0001, 0x04}, {{0x0000, {0x12, 0x34}}, {0xE600, {0x00}}});
  EXPECT_EQ(built, cat({header, {0x00, 0x02, 0x00, 0x00, 0x12, 0x34}, release}));
  EXPECT_EQ(boot_image({0xC0, 0x151F, 0x0023, 0x0001, 0x00}, {}),
            (std::vector<uint8_t>{0xC0, 0x1F, 0x15, 0x23, 0x00, 0x01, 0x00, 0x00}));
}

}  // namespace
}  // namespace fx2image
