#include "tests/gadget/functionfs_descriptors.h"

#include <gtest/gtest.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>

#include <cstring>

#include "boardmodel/board_model.h"

namespace {

// The top byte is cast before its shift, as 0x80 or more would reach the sign bit of an int: 01 00
// 00 80 gives 0x80000001. The caller must make sure that four bytes are there.
uint32_t le32_at(const std::vector<uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The blob walked as FunctionFS walks it: the head, one count per speed,
// then each speed's descriptors by their bLength.
struct Walked {
  uint32_t flags = 0;
  std::vector<std::vector<std::vector<uint8_t>>> speeds;  // descriptors of full, then high speed
};

// Uses EXPECT throughout, because the ASSERT macros need a function returning void.
Walked walk(const std::vector<uint8_t>& blob) {
  Walked w;
  EXPECT_EQ(le32_at(blob, 0), static_cast<uint32_t>(FUNCTIONFS_DESCRIPTORS_MAGIC_V2));
  EXPECT_EQ(le32_at(blob, 4), blob.size()) << "the length the kernel checks";
  w.flags = le32_at(blob, 8);
  // The head takes 12 bytes and the two counts 4 each, at offsets 12 and 16, so the descriptors
  // begin at 20.
  std::size_t at = 20;
  for (int speed = 0; speed < 2; ++speed) {
    uint32_t count = le32_at(blob, 12 + 4 * speed);
    w.speeds.emplace_back();
    for (uint32_t i = 0; i < count && at < blob.size(); ++i) {
      w.speeds.back().emplace_back(blob.begin() + at, blob.begin() + at + blob[at]);
      at += blob[at];
    }
  }
  // Catches a count that is too small, which would leave descriptors unread before the end.
  EXPECT_EQ(at, blob.size()) << "nothing after the last descriptor";
  return w;
}

TEST(FunctionfsDescriptors, BothAlternateSettingsAtEachSpeed) {
  struct Case {
    const char* what;
    std::vector<usb::EndpointInfo> endpoints;
  };
  // The cases cover an empty endpoint list, sizes that full speed must cut from 512 to 64, and
  // sizes of 32 that must pass unchanged.
  const Case cases[] = {
      {"the maker's firmware without endpoints", {}},
      {"the instrument", {{0x02, 2, 512}, {0x86, 2, 512}, {0x88, 2, 512}}},
      {"small packets", {{0x01, 2, 32}, {0x81, 2, 32}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::Presentation board{};
    // Only alternate setting 1 gets endpoints. Each speed should then list interface setting 0,
    // interface setting 1 and the endpoints, so three endpoints make five descriptors and endpoint
    // i sits at index 2 + i.
    board.alt_settings[1] = c.endpoints;
    Walked w = walk(gadget::function_descriptors(sim::configuration_bytes(board)));
    EXPECT_EQ(w.flags, static_cast<uint32_t>(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC |
                                             FUNCTIONFS_ALL_CTRL_RECIP | FUNCTIONFS_CONFIG0_SETUP))
        << "vendor requests to the device, also before a configuration, must reach the program";
    ASSERT_EQ(w.speeds.size(), 2u);
    for (int speed = 0; speed < 2; ++speed) {
      SCOPED_TRACE(speed == 0 ? "full speed" : "high speed");
      const std::vector<std::vector<uint8_t>>& d = w.speeds[speed];
      // Asserted, not just expected, as the indexing below relies on this size.
      ASSERT_EQ(d.size(), 2 + c.endpoints.size());
      for (uint8_t alt = 0; alt < 2; ++alt) {
        ASSERT_EQ(d[alt].size(), USB_DT_INTERFACE_SIZE);
        EXPECT_EQ(d[alt][1], USB_DT_INTERFACE);
        EXPECT_EQ(d[alt][2], 0) << "interface 0";
        EXPECT_EQ(d[alt][3], alt);
        EXPECT_EQ(d[alt][4], alt == 1 ? c.endpoints.size() : 0u);
        EXPECT_EQ(d[alt][5], 0xFF);
        EXPECT_EQ(d[alt][6], 0xFF);
        EXPECT_EQ(d[alt][7], 0xFF);
      }
      for (std::size_t i = 0; i < c.endpoints.size(); ++i) {
        const std::vector<uint8_t>& e = d[2 + i];
        ASSERT_EQ(e.size(), USB_DT_ENDPOINT_SIZE);
        EXPECT_EQ(e[1], USB_DT_ENDPOINT);
        EXPECT_EQ(e[2], c.endpoints[i].bEndpointAddress);
        EXPECT_EQ(e[3], c.endpoints[i].bmAttributes);
        unsigned packet = e[4] | e[5] << 8;
        unsigned wanted = c.endpoints[i].wMaxPacketSize;
        // At full speed 512 is expected as 64 and 32 as 32; at high speed both stay as given.
        EXPECT_EQ(packet, speed == 0 && wanted > 64 ? 64 : wanted) << "full-speed bulk packets are at most 64 bytes";
      }
    }
  }
}

TEST(FunctionfsDescriptors, NoStrings) {
  std::vector<uint8_t> blob = gadget::function_strings();
  // Four 32-bit words: magic, length, string count and language count. The assertion keeps the
  // reads below within the blob.
  ASSERT_EQ(blob.size(), 16u);
  EXPECT_EQ(le32_at(blob, 0), static_cast<uint32_t>(FUNCTIONFS_STRINGS_MAGIC));
  EXPECT_EQ(le32_at(blob, 4), 16u);
  EXPECT_EQ(le32_at(blob, 8), 0u) << "strings";
  EXPECT_EQ(le32_at(blob, 12), 0u) << "languages";
}

}  // namespace
