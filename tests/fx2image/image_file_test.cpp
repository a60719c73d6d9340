// Image files as the commands read them, and the placeholder search: only
// the whole 66-byte placeholder counts.
#include "fx2image/image_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sernum/sernum.h"
#include "tests/support/intel_hex_text.h"
#include "tests/support/placeholder.h"
#include "tests/support/temp_folder.h"

namespace {

std::vector<uint8_t> changed(std::vector<uint8_t> bytes, std::size_t at, uint8_t value) {
  bytes[at] = value;
  return bytes;
}

TEST(FindPlaceholder, WholePlaceholderFirstCopy) {
  const std::vector<uint8_t> p = placeholder_bytes();
  // The characters alone, as one-byte text.
  std::vector<uint8_t> narrow;
  for (char c : std::string("Sernum") + std::string(26, '0')) narrow.push_back(static_cast<uint8_t>(c));
  const struct {
    const char* name;
    std::vector<uint8_t> image;
    int found;
  } cases[] = {
      {"at 0 of 67 bytes", image_with(67, {{0, p}}), 0},
      {"ends with the last byte", image_with(67, {{1, p}}), 1},
      {"at 4096", image_with(5000, {{4096, p}}), 4096},
      {"two copies: the first", image_with(1000, {{100, p}, {600, p}}), 100},
      {"two adjacent copies", image_with(300, {{10, p}, {76, p}}), 10},
      {"other length byte", image_with(400, {{20, changed(p, 0, 0x40)}}), -1},
      {"other type byte", image_with(400, {{20, changed(p, 1, 0x04)}}), -1},
      {"other length byte before a true copy", image_with(400, {{20, changed(p, 0, 0x40)}, {200, p}}), 200},
      {"other type byte before a true copy", image_with(400, {{20, changed(p, 1, 0x02)}, {200, p}}), 200},
      {"other letter case", image_with(400, {{20, changed(p, 2, 's')}}), -1},
      {"one-byte characters", image_with(400, {{20, narrow}}), -1},
      {"cut by the end", image_with(100, {{50, p}}), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_placeholder(c.image.data(), static_cast<int32_t>(c.image.size())), c.found);
  }
}

// The bytes as an open file, read from its start.
int file_holding(const std::vector<uint8_t>& bytes) {
  const int fd = memfd_create("image", 0);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  lseek(fd, 0, SEEK_SET);
  return fd;
}

std::vector<uint8_t> followed_by(std::vector<uint8_t> bytes, std::size_t n, uint8_t value) {
  bytes.insert(bytes.end(), n, value);
  return bytes;
}

// Beyond the board's memory only padding may follow, all 0x00 or all 0xFF;
// anything else, or a file over the limit, does not fit. The size and the
// SHA-256 are the whole file's.
// What stamping leaves over the placeholder, found again in an image whose
// placeholder is gone (an EEPROM read from a board).
TEST(FindStampedSerial, TheDescriptorAsStampingLeavesIt) {
  auto stamp_of = [](const char* text) {
    SERNUM s{};
    s.compose(text, nullptr);
    const auto* p = reinterpret_cast<const uint8_t*>(&s);
    return std::vector<uint8_t>(p, p + sizeof s);
  };
  std::vector<uint8_t> thirty_two{0x42, 0x03};
  for (int i = 0; i < 32; ++i) thirty_two.insert(thirty_two.end(), {static_cast<uint8_t>('A' + i % 26), 0x00});
  const struct {
    const char* name;
    std::vector<uint8_t> image;
    int found;
    std::u16string serial;
  } cases[] = {
      {"stamped", image_with(300, {{0x40, stamp_of("1234 X")}}), 0x40, u"1234 X"},
      {"the first of two", image_with(300, {{0x20, stamp_of("A")}, {0x90, stamp_of("B")}}), 0x20, u"A"},
      {"32 characters, as a kept serial may have", image_with(300, {{7, thirty_two}}), 7,
       u"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF"},
      {"ending with the image", image_with(100, {{34, stamp_of("9")}}), 34, u"9"},
      {"cut by the image's end", image_with(99, {{34, stamp_of("9")}}), -1, u""},
      {"a unit beyond U+00FF", image_with(300, {{0x40, changed(stamp_of("12"), 3, 0x01)}}), -1, u""},
      {"a slot after the text not zero", image_with(300, {{0x40, changed(stamp_of("12"), 10, 'x')}}), -1, u""},
      {"an odd length", image_with(300, {{0x40, changed(stamp_of("12"), 0, 7)}}), -1, u""},
      {"another descriptor type", image_with(300, {{0x40, changed(stamp_of("12"), 1, 4)}}), -1, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string serial = u"unchanged";
    EXPECT_EQ(find_stamped_serial(c.image.data(), static_cast<int32_t>(c.image.size()), serial), c.found);
    EXPECT_EQ(serial, c.found < 0 ? u"unchanged" : c.serial);
  }
}

TEST(ImageFile, Sha256IsTheStandardDigest) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(sha256_hex(abc, 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(abc, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ReadImageFile, WholeFileAndWhatLiesBeyondTheMemory) {
  const std::vector<uint8_t> full = image_with(8192, {});
  const std::size_t limit = static_cast<std::size_t>(image_file_limit);
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    int n;
    bool fits;
    std::string why = "";
  } cases[] = {
      {"empty", {}, 0, true},
      {"shorter than the memory", image_with(700, {}), 700, true},
      {"exactly the memory", full, 8192, true},
      {"one byte more", followed_by(full, 1, 0x55), 8192, false},
      {"one byte of 0x01 more", followed_by(full, 1, 0x01), 8192, false},
      {"padded with 0xFF", followed_by(full, 808, 0xFF), 8192, true},
      {"padded with 0x00", followed_by(full, 808, 0x00), 8192, true},
      {"0x00 then 0xFF", followed_by(followed_by(full, 400, 0x00), 408, 0xFF), 8192, false},
      {"padding, then one byte more", followed_by(followed_by(full, 807, 0xFF), 1, 0x55), 8192, false},
      // Said where it is, whatever follows it.
      {"a placeholder cut by the end of the memory", image_with(9000, {{8192 - 40, placeholder_bytes()}}), 8192, false,
       "a serial-number placeholder at 0x1FD8 runs beyond the 8192 bytes the image may hold"},
      // Its last byte, 0x00, is no padding: the image would lose its placeholder.
      {"a placeholder crossing the end, then 0x00",
       followed_by(image_with(8192, {{8192 - 65, placeholder_bytes()}}), 100, 0x00), 8192, false,
       "a serial-number placeholder at 0x1FBF runs beyond the 8192 bytes the image may hold"},
      {"a placeholder ending with the memory, then 0x00",
       followed_by(image_with(8192, {{8192 - 66, placeholder_bytes()}}), 100, 0x00), 8192, true},
      {"padding up to the limit", followed_by(full, limit - full.size(), 0xFF), 8192, true},
      {"padding beyond the limit", followed_by(full, limit + 1 - full.size(), 0x00), 0, false,
       "the file has more than the 1048576 bytes an image file may have, and is not read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = file_holding(c.file);
    std::vector<uint8_t> buffer(8192, 0xEE);
    const ImageFile got = read_image_file(fd, buffer);
    close(fd);
    EXPECT_EQ(got.size, static_cast<long long>(c.file.size()));
    EXPECT_EQ(got.n, c.n);
    EXPECT_EQ(got.fits, c.fits);
    EXPECT_EQ(got.why, c.why);
    // A file over the limit is not read, so it has no SHA-256.
    EXPECT_EQ(got.sha256, c.file.size() > limit ? "" : sha256_hex(c.file.data(), c.file.size()));
    std::vector<uint8_t> loaded(c.file.begin(), c.file.begin() + c.n);
    loaded.resize(buffer.size(), 0);
    EXPECT_EQ(buffer, loaded);
  }
}

// An Intel HEX file loads the image its records give; its size and SHA-256
// stay the file's, and one that is refused says where and why.
TEST(ReadImageFile, IntelHexByItsRecords) {
  const std::vector<uint8_t> image = image_with(700, {{0x40, placeholder_bytes()}});
  const std::string good = objcopy_ihex(image, 0x10);
  const std::string too_far = objcopy_ihex(image, 8192 - 100);
  const struct {
    const char* name;
    std::string text;
    int n;
    bool fits;
    std::string why;
  } cases[] = {
      {"a good file", good, 0x10 + 700, true, ""},
      {"a record beyond the memory", too_far, 0, false,
       "line 7: data at 0x1FFC to 0x200B, beyond the 8192 bytes the image may hold"},
      {"over the file limit", good + std::string(static_cast<std::size_t>(image_file_limit), '\n'), 0, false,
       "the file has more than the 1048576 bytes an image file may have, and is not read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> file(c.text.begin(), c.text.end());
    const int fd = file_holding(file);
    std::vector<uint8_t> buffer(8192, 0xEE);
    const ImageFile got = read_image_file(fd, buffer, true);
    close(fd);
    EXPECT_EQ(got.size, static_cast<long long>(file.size()));
    // A file over the limit is not read, so it has no SHA-256.
    EXPECT_EQ(got.sha256,
              file.size() > static_cast<std::size_t>(image_file_limit) ? "" : sha256_hex(file.data(), file.size()));
    EXPECT_EQ(got.n, c.n);
    EXPECT_EQ(got.fits, c.fits);
    EXPECT_EQ(got.why, c.why);
    std::vector<uint8_t> loaded(static_cast<std::size_t>(c.n), 0xFF);
    if (c.n > 0) std::copy(image.begin(), image.end(), loaded.begin() + 0x10);
    loaded.resize(buffer.size(), 0);
    EXPECT_EQ(buffer, loaded);
  }
}

}  // namespace
