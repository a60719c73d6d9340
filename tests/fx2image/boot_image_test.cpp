#include "fx2image/boot_image.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "boardmodel/maker_eeprom.h"
#include "counting.h"
#include "tests/support/examples.h"
#include "tests/support/interruption.h"
#include "tests/support/remaster_fixture.h"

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

// The last record: 0 into CPUCS, the 8051 runs.
const std::vector<uint8_t> release{0x80, 0x01, 0xE6, 0x00, 0x00};

struct Expected {
  Boot boot;
  Flaw flaw;
  std::size_t flaw_at;
  std::vector<Record> records;
  // The flawed record's length as written, where its header is whole.
  std::optional<std::size_t> flawed_length = std::nullopt;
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
       cat({boot_header(), two_bytes, release}),
       {Boot::firmware, Flaw::none, 0, {{8, 0x0000, 2, false}, {14, 0xE600, 1, true}}}},
      {"erased bytes after the last record",
       cat({boot_header(), two_bytes, release, std::vector<uint8_t>(100, 0xFF)}),
       {Boot::firmware, Flaw::none, 0, {{8, 0x0000, 2, false}, {14, 0xE600, 1, true}}}},
      {"the last record of zero bytes",
       cat({boot_header(), release, {0x80, 0x00, 0x12, 0x34}}),
       {Boot::firmware, Flaw::none, 0, {{8, 0xE600, 1, true}}}},
      {"released, then more loaded",
       cat({{0xC2, 0, 0, 0, 0, 0, 0, 0}, {0x00, 0x01, 0xE6, 0x00, 0x00}, two_bytes, {0x80, 0x01, 0x3F, 0xFF, 0x77}}),
       {Boot::firmware, Flaw::none, 0, {{8, 0xE600, 1, false}, {13, 0x0000, 2, false}, {19, 0x3FFF, 1, true}}}},
      {"never released",
       cat({boot_header(), {0x80, 0x02, 0x00, 0x00, 0x12, 0x34}}),
       {Boot::held, Flaw::none, 0, {{8, 0x0000, 2, true}}}},
      {"released, then held again",
       cat({boot_header(), {0x00, 0x01, 0xE6, 0x00, 0x00}, {0x80, 0x01, 0xE6, 0x00, 0x01}}),
       {Boot::held, Flaw::none, 0, {{8, 0xE600, 1, false}, {13, 0xE600, 1, true}}}},
      {"IDs only",
       cat({{0xC0, 0xD0, 0x16, 0xB4, 0x05, 0x01, 0x00, 0x04}, two_bytes}),
       {Boot::ids_only, Flaw::none, 0, {}}},
      {"erased", std::vector<uint8_t>(64, 0xFF), {Boot::bare_chip, Flaw::none, 0, {}}},
      {"zeros", std::vector<uint8_t>(64, 0x00), {Boot::bare_chip, Flaw::none, 0, {}}},
      {"0xC3", cat({boot_header(0xC3), release}), {Boot::bare_chip, Flaw::none, 0, {}}},
      {"nothing at all", {}, {Boot::bare_chip, Flaw::none, 0, {}}},
      {"the header cut", {0xC2, 0xD0, 0x16, 0xB4, 0x05, 0x01, 0x00}, {Boot::never_enumerates, Flaw::header_cut, 0, {}}},
      {"the 0xC0 header cut", {0xC0, 0xD0}, {Boot::never_enumerates, Flaw::header_cut, 0, {}}},
      {"no record at all", boot_header(), {Boot::never_enumerates, Flaw::no_last_record, 8, {}}},
      {"no last record",
       cat({boot_header(), two_bytes}),
       {Boot::never_enumerates, Flaw::no_last_record, 14, {{8, 0x0000, 2, false}}}},
      {"a record header cut",
       cat({boot_header(), two_bytes, {0x80, 0x01, 0xE6}}),
       {Boot::never_enumerates, Flaw::record_past_end, 14, {{8, 0x0000, 2, false}}}},
      {"a record's bytes cut",
       cat({boot_header(), two_bytes, {0x80, 0x03, 0x00, 0x10, 0xAA, 0xBB}}),
       {Boot::never_enumerates, Flaw::record_past_end, 14, {{8, 0x0000, 2, false}}, 3}},
      {"erased bytes read as a record, too long",
       cat({boot_header(), two_bytes, std::vector<uint8_t>(100, 0xFF)}),
       {Boot::never_enumerates, Flaw::record_too_long, 14, {{8, 0x0000, 2, false}}, 0x7FFF}},
      // Program memory ends at 0x3FFF; CPUCS is 0xE600 alone.
      {"one past program memory",
       cat({boot_header(), {0x00, 0x02, 0x3F, 0xFF, 1, 2}, release}),
       {Boot::never_enumerates, Flaw::outside_memory, 8, {}, 2}},
      {"two bytes at CPUCS",
       cat({boot_header(), two_bytes, {0x80, 0x02, 0xE6, 0x00, 0, 0}}),
       {Boot::never_enumerates, Flaw::outside_memory, 14, {{8, 0x0000, 2, false}}, 2}},
      {"the byte before CPUCS",
       cat({boot_header(), {0x80, 0x01, 0xE5, 0xFF, 0}}),
       {Boot::never_enumerates, Flaw::outside_memory, 8, {}, 1}},
      {"the byte after CPUCS",
       cat({boot_header(), {0x80, 0x01, 0xE6, 0x01, 0}}),
       {Boot::never_enumerates, Flaw::outside_memory, 8, {}, 1}},
      {"past the 16-bit address space",
       cat({boot_header(), {0x80, 0x02, 0xFF, 0xFF, 0, 0}}),
       {Boot::never_enumerates, Flaw::outside_memory, 8, {}, 2}},
      // The loader reads a record's length in 10 bits.
      {"a record of 1023 bytes",
       cat({boot_header(), record_head(0x03FF, 0), counting(1023), release}),
       {Boot::firmware, Flaw::none, 0, {{8, 0x0000, 1023, false}, {1035, 0xE600, 1, true}}}},
      {"a record of 1024 bytes",
       cat({boot_header(), record_head(0x0400, 0), counting(1024), release}),
       {Boot::never_enumerates, Flaw::record_too_long, 8, {}, 1024}},
      {"bit 10 set over a length of 2",
       cat({boot_header(), two_bytes, record_head(0x0402, 0x0010), {0xAA, 0xBB}, release}),
       {Boot::never_enumerates, Flaw::record_too_long, 14, {{8, 0x0000, 2, false}}, 1026}},
      {"bit 14 set, the last record",
       cat({boot_header(), record_head(0xC001, 0xE600), {0x00}}),
       {Boot::never_enumerates, Flaw::record_too_long, 8, {}, 0x4001}},
      // The data RAM, 0xE000 to 0xE1FF, beside program memory and CPUCS.
      {"the whole data RAM",
       cat({boot_header(), record_head(0x0200, 0xE000), counting(512), release}),
       {Boot::firmware, Flaw::none, 0, {{8, 0xE000, 512, false}, {524, 0xE600, 1, true}}}},
      {"the data RAM's last byte",
       cat({boot_header(), record_head(0x0001, 0xE1FF), {0x5A}, release}),
       {Boot::firmware, Flaw::none, 0, {{8, 0xE1FF, 1, false}, {13, 0xE600, 1, true}}}},
      {"one byte past the data RAM",
       cat({boot_header(), record_head(0x0002, 0xE1FF), {0x5A, 0x5B}, release}),
       {Boot::never_enumerates, Flaw::outside_memory, 8, {}, 2}},
      {"the byte before the data RAM",
       cat({boot_header(), record_head(0x0001, 0xDFFF), {0x5A}, release}),
       {Boot::never_enumerates, Flaw::outside_memory, 8, {}, 1}},
      // The disconnect bit: only a firmware connects the chip.
      {"0xC0, disconnect", boot_header(0xC0, 0x40), {Boot::never_enumerates, Flaw::stays_disconnected, 7, {}}},
      {"0xC0, 400 kHz", boot_header(0xC0, 0x01), {Boot::ids_only, Flaw::none, 0, {}}},
      {"0xC2, disconnect, released",
       cat({boot_header(0xC2, 0x41), two_bytes, release}),
       {Boot::firmware, Flaw::none, 0, {{8, 0x0000, 2, false}, {14, 0xE600, 1, true}}}},
      {"0xC2, disconnect, never released",
       cat({boot_header(0xC2, 0x40), {0x80, 0x02, 0x00, 0x00, 0x12, 0x34}}),
       {Boot::never_enumerates, Flaw::stays_disconnected, 7, {{8, 0x0000, 2, true}}}},
      {"0xC2, disconnect, not well formed",
       cat({boot_header(0xC2, 0x40), two_bytes}),
       {Boot::never_enumerates, Flaw::no_last_record, 14, {{8, 0x0000, 2, false}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BootImage b = read_boot_image(c.image);
    EXPECT_EQ(b.boot, c.expected.boot);
    EXPECT_EQ(b.flaw, c.expected.flaw);
    EXPECT_EQ(b.flaw_at, c.expected.flaw_at);
    EXPECT_EQ(b.records, c.expected.records);
    EXPECT_EQ(b.boots(), c.expected.boot == Boot::firmware);
    EXPECT_EQ(b.never_enumerates(), c.expected.boot == Boot::never_enumerates);
    ASSERT_EQ(b.flawed_record.has_value(), c.expected.flawed_length.has_value());
    if (b.flawed_record) {
      EXPECT_EQ(b.flawed_record->offset, b.flaw_at);
      EXPECT_EQ(b.flawed_record->length, *c.expected.flawed_length);
    }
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
  const std::vector<uint8_t> image = cat({boot_header(), {0x00, 0x03, 0x01, 0x00, 0xA1, 0xA2, 0xA3}, release});
  const BootImage b = read_boot_image(image);
  ASSERT_EQ(b.records.size(), 2u);
  std::span<const uint8_t> first = record_bytes(image, b.records[0]);
  EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.end()), (std::vector<uint8_t>{0xA1, 0xA2, 0xA3}));
  std::span<const uint8_t> last = record_bytes(image, b.records[1]);
  EXPECT_EQ(std::vector<uint8_t>(last.begin(), last.end()), std::vector<uint8_t>{0x00});
}

// The example EEPROM image: the example RAM image's firmware at 0x0000 in
// records of at most 1023 bytes, then the release.
TEST(BootImage, TheExampleImageBoots) {
  const std::vector<uint8_t> image = example_file("morvane.iic");
  ASSERT_EQ(image.size(), 2073u);
  const BootImage b = read_boot_image(image);
  EXPECT_EQ(b.boot, Boot::firmware);
  ASSERT_TRUE(b.header);
  EXPECT_EQ(*b.header, (Header{0xC2, 0x16D0, 0x05B4, 0x0000, 0x00}));
  EXPECT_EQ(
      b.records,
      (std::vector<Record>{
          {8, 0x0000, 1023, false}, {1035, 0x03FF, 1023, false}, {2062, 0x07FE, 2, false}, {2068, 0xE600, 1, true}}));
  EXPECT_EQ(describe(b), "boots: the chip loads 4 records and starts the 8051 (header 16d0:05b4)");
  const std::vector<uint8_t> firmware = example_file("morvane.bix");
  std::vector<uint8_t> loaded;
  for (const Record& r : b.records)
    if (r.address < 0x4000) loaded.insert(loaded.end(), record_bytes(image, r).begin(), record_bytes(image, r).end());
  EXPECT_EQ(loaded, firmware) << "the RAM image's firmware";
}

// Every image shipped, and every fixture that stands for a good one, boots.
TEST(BootImage, EveryGoodImageBoots) {
  const struct {
    const char* name;
    std::vector<uint8_t> image;
  } images[] = {
      {"examples/morvane.iic", example_file("morvane.iic")},
      {"a new board's EEPROM", sim::maker_eeprom(sim::Settings())},
      {"a finished board's EEPROM", sim::finished_eeprom(sim::Settings())},
      {"the remaster tests' EEPROM image", bootable_eeprom_image()},
      {"the interruption table's image", interruption::instrument_image()},
  };
  for (const auto& i : images) {
    SCOPED_TRACE(i.name);
    const BootImage b = read_boot_image(i.image);
    EXPECT_TRUE(b.boots()) << describe(b);
    for (const Record& r : b.records) EXPECT_LE(r.length, 1023u);
  }
}

TEST(BootImage, DescribedInOneLine) {
  const std::vector<uint8_t> two_bytes{0x00, 0x02, 0x00, 0x00, 0x12, 0x34};
  struct Case {
    std::vector<uint8_t> image;
    const char* text;
  };
  const Case cases[] = {
      {cat({boot_header(), release}), "boots: the chip loads 1 record and starts the 8051 (header 16d0:05b4)"},
      {cat({boot_header(), {0x80, 0x02, 0x00, 0x00, 0x12, 0x34}}),
       "the chip loads 1 record but never starts the 8051: it comes up as 16d0:05b4 without firmware"},
      {{0xC0, 0x1F, 0x15, 0x23, 0x00, 0x01, 0x00, 0x00},
       "IDs only (0xC0): the chip comes up as 151f:0023 without firmware"},
      {std::vector<uint8_t>(16, 0xFF), "no boot image: the chip comes up as the bare chip 04b4:8613"},
      {{0xC2, 0x00}, "the chip never comes up: the header is cut"},
      {cat({boot_header(), two_bytes, {0x80, 0x03, 0x00, 0x10}}),
       "the chip never comes up: the record at offset 0x000e runs past the end"},
      {cat({boot_header(), two_bytes}), "the chip never comes up: the records end without the last one"},
      {cat({boot_header(), {0x80, 0x01, 0x40, 0x00, 0x00}}),
       "the chip never comes up: the record at offset 0x0008 writes outside program memory, the data RAM and CPUCS"},
      {cat({boot_header(), record_head(0x0800, 0), counting(2048), release}),
       "the chip never comes up: the record at offset 0x0008 is 2048 bytes long, and the loader reads a length of 10 "
       "bits, 1023 at most"},
      {boot_header(0xC0, 0x40),
       "the chip never comes up: the configuration byte's disconnect bit keeps it off the bus, and 0xC0 runs no "
       "firmware to connect it"},
      {cat({boot_header(0xC2, 0x40), {0x80, 0x02, 0x00, 0x00, 0x12, 0x34}}),
       "the chip never comes up: the configuration byte's disconnect bit keeps it off the bus, and the records "
       "never start the 8051 to connect it"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(read_boot_image(c.image)), c.text);
}

TEST(BootImage, LoaderWritesProgramMemoryTheDataRamAndCpucsAlone) {
  EXPECT_TRUE(loader_writes(0xE000, 0x200));
  EXPECT_TRUE(loader_writes(0xE1FF, 1));
  EXPECT_FALSE(loader_writes(0xE000, 0x201));
  EXPECT_FALSE(loader_writes(0xDFFF, 2));
  EXPECT_TRUE(loader_writes(0x0000, 0x4000));
  EXPECT_FALSE(loader_writes(0x0000, 0x4001));
  EXPECT_TRUE(loader_writes(0x3FFF, 1));
  EXPECT_FALSE(loader_writes(0x4000, 1));
  EXPECT_TRUE(loader_writes(0xE600, 1));
  EXPECT_FALSE(loader_writes(0xE600, 2));
  EXPECT_FALSE(loader_writes(0xE5FF, 2));
  EXPECT_TRUE(loader_writes(0xFFFF, 0)) << "a record of no bytes writes nothing";
}

TEST(BootImage, TheConfigurationBitsByName) {
  EXPECT_EQ(configuration_text(0x00), "no bit set");
  EXPECT_EQ(configuration_text(0x40), "disconnect");
  EXPECT_EQ(configuration_text(0x01), "400 kHz I2C");
  EXPECT_EQ(configuration_text(0x41), "disconnect, 400 kHz I2C");
  EXPECT_EQ(configuration_text(0x04), "other bits 0x04");
  EXPECT_EQ(configuration_text(0xFF), "disconnect, 400 kHz I2C, other bits 0xBE");
}

// What the builder writes reads back as the records it was given.
TEST(BootImage, BuiltAsTheLoaderReadsIt) {
  const std::vector<uint8_t> built =
      boot_image({0xC2, 0x16D0, 0x05B4, 0x0001, 0x04}, {{0x0000, {0x12, 0x34}}, {0xE600, {0x00}}});
  EXPECT_EQ(built, cat({boot_header(), {0x00, 0x02, 0x00, 0x00, 0x12, 0x34}, release}));
  EXPECT_EQ(boot_image({0xC0, 0x151F, 0x0023, 0x0001, 0x00}, {}),
            (std::vector<uint8_t>{0xC0, 0x1F, 0x15, 0x23, 0x00, 0x01, 0x00, 0x00}));
}

}  // namespace
}  // namespace fx2image
