#include "fx2image/intel_hex.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "console/failure.h"
#include "console/shown_text.h"

bool is_intel_hex_name(std::string_view file_name) {
  if (file_name.size() < 4) return false;
  const std::string ending = ascii_lower(file_name.substr(file_name.size() - 4));
  return ending == ".hex" || ending == ".ihx";
}

namespace {

enum RecordType : uint8_t {
  data = 0x00,
  end_of_file = 0x01,
  extended_segment_address = 0x02,
  start_segment_address = 0x03,
  extended_linear_address = 0x04,
  start_linear_address = 0x05,
};

bool is_blank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r'; }

int digit_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The reader's state from one line to the next.
class HexReader {
 public:
  HexReader(uint8_t* buffer, int capacity)
      : buffer_(buffer), capacity_(capacity), filled_by_(static_cast<std::size_t>(capacity), 0) {}

  // Takes one line, without its line feed; answers the error, or "".
  std::string line(const uint8_t* text, std::size_t length);
  bool ended() const { return end_line_ != 0; }
  int size() const { return size_; }
  void number(int line) { line_ = line; }
  std::vector<PlacedBytes> placed() const;

 private:
  std::string record(const std::vector<uint8_t>& bytes);
  std::string place(uint16_t offset, const uint8_t* data, int count);

  uint8_t* buffer_;
  int capacity_;
  std::vector<int> filled_by_;  // the line that placed each byte, or 0
  uint64_t base_ = 0;           // from the last extended address record
  int size_ = 0;
  int line_ = 0;
  int end_line_ = 0;
};

std::string HexReader::line(const uint8_t* text, std::size_t length) {
  std::size_t first = 0;
  while (first < length && is_blank(text[first])) ++first;
  while (length > first && is_blank(text[length - 1])) --length;
  if (first == length) return "";
  if (ended()) return printed_text("text after the end-of-file record of line %d", end_line_);
  if (text[first] != ':') return "no record: a record begins with ':'";
  const std::size_t digits = length - first - 1;
  if (digits % 2 != 0) return "an odd number of hexadecimal digits";
  std::vector<uint8_t> bytes(digits / 2);
  for (std::size_t i = 0; i < digits; ++i) {
    const int value = digit_value(text[first + 1 + i]);
    if (value < 0) return printed_text("column %zu: no hexadecimal digit", first + 2 + i);
    bytes[i / 2] = static_cast<uint8_t>(bytes[i / 2] << 4 | value);
  }
  return record(bytes);
}

// bytes: the byte count, the address (high byte first), the type, the
// data, the checksum.
std::string HexReader::record(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 5 || bytes.size() < 5u + bytes[0])
    return printed_text("the record is cut short: %zu bytes where its byte count calls for %d", bytes.size(),
                        bytes.empty() ? 5 : 5 + bytes[0]);
  const int count = bytes[0];
  if (bytes.size() > 5u + count)
    return printed_text("the record is longer than its byte count says: %zu bytes where it calls for %d", bytes.size(),
                        5 + count);
  unsigned sum = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
  const uint8_t expected = static_cast<uint8_t>(-sum & 0xFF);
  if (bytes.back() != expected)
    return printed_text("bad checksum 0x%02X where the record's bytes call for 0x%02X", bytes.back(), expected);

  const uint16_t offset = static_cast<uint16_t>(bytes[1] << 8 | bytes[2]);
  const uint8_t type = bytes[3];
  const uint8_t* data = bytes.data() + 4;
  const uint32_t value = count >= 2 ? static_cast<uint32_t>(data[0] << 8 | data[1]) : 0;
  switch (type) {
    case RecordType::data:
      return place(offset, data, count);
    case RecordType::end_of_file:
      if (count != 0) return printed_text("an end-of-file record with %d data bytes", count);
      end_line_ = line_;
      return "";
    case RecordType::extended_segment_address:
    case RecordType::extended_linear_address:
      if (count != 2) return printed_text("an extended address record with %d data bytes, not 2", count);
      base_ = type == RecordType::extended_segment_address ? uint64_t{value} << 4 : uint64_t{value} << 16;
      return "";
    case RecordType::start_segment_address:
    case RecordType::start_linear_address:
      if (count != 4) return printed_text("a start address record with %d data bytes, not 4", count);
      return "";
    default:
      return printed_text("unknown record type 0x%02X", type);
  }
}

std::string HexReader::place(uint16_t offset, const uint8_t* data, int count) {
  if (count == 0) return "";
  // Addresses are not wrapped within a segment: a record that would wrap
  // holds a byte at offset 0xFFFF, beyond any image's memory, and is
  // refused for that byte.
  const uint64_t first = base_ + offset;
  const uint64_t last = first + static_cast<uint64_t>(count) - 1;
  if (last >= static_cast<uint64_t>(capacity_))
    return printed_text("data at 0x%llX to 0x%llX, beyond the %d bytes the image may hold",
                        static_cast<unsigned long long>(first), static_cast<unsigned long long>(last), capacity_);
  for (uint64_t at = first; at <= last; ++at) {
    if (filled_by_[at] != 0)
      return printed_text("data at 0x%llX, which line %d gave already", static_cast<unsigned long long>(at),
                          filled_by_[at]);
    filled_by_[at] = line_;
  }
  std::memcpy(buffer_ + first, data, static_cast<std::size_t>(count));
  size_ = std::max(size_, static_cast<int>(last) + 1);
  return "";
}

std::vector<PlacedBytes> HexReader::placed() const {
  std::vector<PlacedBytes> runs;
  for (int at = 0; at < size_; ++at) {
    if (filled_by_[static_cast<std::size_t>(at)] == 0) continue;
    if (!runs.empty() && runs.back().address + runs.back().size == at)
      ++runs.back().size;
    else
      runs.push_back({at, 1});
  }
  return runs;
}

}  // namespace

IntelHexImage read_intel_hex(const uint8_t* text, std::size_t length, uint8_t* buffer, int capacity) {
  std::memset(buffer, 0, static_cast<std::size_t>(capacity));
  // Placed bytes are copied into a buffer that starts as erased memory.
  std::vector<uint8_t> image(static_cast<std::size_t>(capacity), 0xFF);
  HexReader reader(image.data(), capacity);
  IntelHexImage result;
  int line = 0;
  std::size_t start = 0;
  while (start < length) {
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(text + start, '\n', length - start));
    const std::size_t stop = end == nullptr ? length : static_cast<std::size_t>(end - text);
    reader.number(++line);
    std::string error = reader.line(text + start, stop - start);
    if (!error.empty()) {
      result.error_line = line;
      result.error = std::move(error);
      return result;
    }
    start = stop + 1;
  }
  if (!reader.ended()) {
    // Where the end record should have been: the line after the last.
    result.error_line = line + 1;
    result.error = "the file ends without an end-of-file record";
    return result;
  }
  result.size = reader.size();
  result.placed = reader.placed();
  std::copy_n(image.begin(), result.size, buffer);
  return result;
}
