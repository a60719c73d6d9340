// The Intel HEX reader. Stated property: a file that objcopy makes of
// bytes (-I binary -O ihex, with --change-addresses AT) reads back to those
// bytes at AT, 0xFF below them, the image's size AT plus their count; and
// it is refused, at the line of the first record that crosses it, for a
// memory that cannot hold them. The input is those bytes, and AT comes
// from its first two.
//
// The input read as HEX text itself, for both memories: an error names a
// line of the file (or the one after the last, for a missing end record)
// and leaves the buffer zero; an image fits its memory, is zero beyond its
// size, and is the same in the larger memory; objcopy's file of the image
// reads back to the same image; and CR LF line ends read as LF ones do.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/property.h"
#include "fx2image/intel_hex.h"
#include "tests/support/intel_hex_text.h"

namespace {

struct Read {
  IntelHexImage image;
  std::vector<uint8_t> buffer;
};

Read read(const std::string& text, int capacity) {
  Read got{{}, std::vector<uint8_t>(static_cast<std::size_t>(capacity), 0xA5)};
  got.image = read_intel_hex(reinterpret_cast<const uint8_t*>(text.data()), text.size(), got.buffer.data(), capacity);
  return got;
}

bool zero_from(const std::vector<uint8_t>& buffer, std::size_t from) {
  return std::all_of(buffer.begin() + static_cast<long>(from), buffer.end(), [](uint8_t b) { return b == 0; });
}

void check_objcopy_file(const uint8_t* data, std::size_t size) {
  if (size < 3) return;
  std::vector<uint8_t> bytes(data + 2, data + size);
  bytes.resize(std::min<std::size_t>(bytes.size(), 16384));
  const std::size_t at = (data[0] | data[1] << 8) % (16384 - bytes.size() + 1);
  const std::string text = objcopy_ihex(bytes, static_cast<uint16_t>(at));
  const std::size_t end = at + bytes.size();

  const Read ram = read(text, 16384);
  PROPERTY(ram.image.ok());
  PROPERTY(ram.image.size == static_cast<int>(end));
  std::vector<uint8_t> expected(at, 0xFF);
  expected.insert(expected.end(), bytes.begin(), bytes.end());
  expected.resize(16384, 0);
  PROPERTY(ram.buffer == expected);

  const Read eeprom = read(text, 8192);
  if (end <= 8192) {
    PROPERTY(eeprom.image.ok());
    PROPERTY(std::equal(eeprom.buffer.begin(), eeprom.buffer.end(), expected.begin()));
  } else {
    // Records of 16 bytes from AT, one a line: the first that crosses 8192.
    const std::size_t crossing = at >= 8192 ? 0 : (8192 - at) / 16;
    PROPERTY(!eeprom.image.ok());
    PROPERTY(eeprom.image.error_line == static_cast<int>(crossing) + 1);
    PROPERTY(eeprom.image.error.find("beyond the 8192 bytes") != std::string::npos);
  }
}

void check_as_text(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
  std::string crlf;
  crlf.reserve(text.size() + static_cast<std::size_t>(lines));
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }

  const Read ram = read(text, 16384);
  for (int capacity : {16384, 8192}) {
    const Read got = capacity == 16384 ? ram : read(text, capacity);
    const Read with_crlf = read(crlf, capacity);
    PROPERTY(with_crlf.image.ok() == got.image.ok());
    PROPERTY(with_crlf.image.error_line == got.image.error_line);
    PROPERTY(with_crlf.image.size == got.image.size);
    PROPERTY(with_crlf.buffer == got.buffer);
    if (!got.image.ok()) {
      PROPERTY(got.image.error_line >= 1 && got.image.error_line <= lines + 1);
      PROPERTY(!got.image.error.empty());
      PROPERTY(got.image.size == 0);
      PROPERTY(zero_from(got.buffer, 0));
      continue;
    }
    PROPERTY(got.image.size >= 0 && got.image.size <= capacity);
    PROPERTY(zero_from(got.buffer, static_cast<std::size_t>(got.image.size)));
    // What a smaller memory holds, the larger one holds the same.
    PROPERTY(ram.image.ok() && ram.image.size == got.image.size);
    PROPERTY(std::equal(got.buffer.begin(), got.buffer.end(), ram.buffer.begin()));
    if (got.image.size == 0) continue;
    const std::vector<uint8_t> image(got.buffer.begin(), got.buffer.begin() + got.image.size);
    const Read again = read(objcopy_ihex(image), capacity);
    PROPERTY(again.image.ok() && again.image.size == got.image.size && again.buffer == got.buffer);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > 40000) return -1;
  check_objcopy_file(data, size);
  check_as_text(data, size);
  return 0;
}
