#include "fx2image/firmware_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "counting.h"

namespace fx2image {
namespace {

// Each load as its address and size, the release as "E600:1".
std::vector<std::string> shapes(const std::vector<Load>& loads) {
  std::vector<std::string> s;
  for (const Load& l : loads) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%zu", l.address, l.bytes.size());
    s.push_back(text);
  }
  return s;
}

// A firmware's runs in records of at most 1023 bytes, never cutting a
// span to be kept whole, then the release of the 8051.
TEST(FirmwareRecords, RunsInRecordsTheLoaderTakes) {
  const struct {
    const char* name;
    std::vector<Load> runs;
    std::vector<Whole> whole;
    std::vector<std::string> records;
  } cases[] = {
      {"2048 bytes", {{0, counting(2048)}}, {}, {"0000:1023", "03FF:1023", "07FE:2", "E600:1"}},
      {"1023 bytes", {{0x100, counting(1023)}}, {}, {"0100:1023", "E600:1"}},
      {"1024 bytes", {{0, counting(1024)}}, {}, {"0000:1023", "03FF:1", "E600:1"}},
      {"two runs with a gap", {{0, counting(10)}, {0x3F00, counting(256)}}, {}, {"0000:10", "3F00:256", "E600:1"}},
      {"the data RAM", {{0, counting(5)}, {0xE000, counting(512)}}, {}, {"0000:5", "E000:512", "E600:1"}},
      {"a placeholder across 1023",
       {{0, counting(2048)}},
       {{1000, 66}},
       {"0000:1000", "03E8:1023", "07E7:25", "E600:1"}},
      {"a placeholder from 1023 on",
       {{0, counting(2048)}},
       {{1023, 66}},
       {"0000:1023", "03FF:1023", "07FE:2", "E600:1"}},
      {"a placeholder ending at 1023",
       {{0, counting(2048)}},
       {{957, 66}},
       {"0000:1023", "03FF:1023", "07FE:2", "E600:1"}},
      {"two spans, the second cut by the first's end",
       {{0, counting(1100)}},
       {{990, 20}, {1000, 66}},
       {"0000:990", "03DE:110", "E600:1"}},
      {"a run of no bytes", {{0x200, {}}}, {}, {"E600:1"}},
      {"16 KiB", {{0, counting(0x4000)}}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Load> loads = firmware_loads(c.runs, c.whole);
    if (!c.records.empty()) {
      EXPECT_EQ(shapes(loads), c.records);
    }
    // The bytes, in order, are the runs' bytes, then the release.
    std::vector<uint8_t> bytes, expected;
    for (const Load& r : c.runs) expected.insert(expected.end(), r.bytes.begin(), r.bytes.end());
    expected.push_back(0x00);
    for (const Load& l : loads) {
      EXPECT_LE(l.bytes.size(), max_record_length);
      EXPECT_FALSE(l.bytes.empty());
      bytes.insert(bytes.end(), l.bytes.begin(), l.bytes.end());
    }
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(loads.back().address, 0xE600);
    const std::vector<uint8_t> image = boot_image({0xC2, 0x16D0, 0x05B4, 0, 0}, loads);
    EXPECT_TRUE(read_boot_image(image).boots());
  }
  EXPECT_EQ(firmware_loads({{0, counting(0x4000)}}).size(), 18u) << "17 records of firmware, and the release";
}

}  // namespace
}  // namespace fx2image
