// The record line from any bytes in the fields that come from outside (the
// port, the board's string, the serial's units, the file names, the
// outcome) and any numbers: always one line of strict UTF-8, the named
// tab-separated fields, no character that a line reader takes for a line
// end, and each escaped text field gives its bytes back when unescaped;
// the operation and the version last, as written.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/property.h"
#include "fx2image/image_file.h"
#include "record/run_record.h"
#include "sernum/sernum.h"
#include "version.h"

namespace {

// The length of the well-formed UTF-8 sequence at `at`, by the byte ranges
// of the Unicode standard's table of well-formed sequences, or 0.
std::size_t well_formed(const std::string& s, std::size_t at) {
  auto byte = [&](std::size_t i) { return at + i < s.size() ? static_cast<unsigned char>(s[at + i]) : 0x100u; };
  auto in = [](unsigned b, unsigned low, unsigned high) { return b >= low && b <= high; };
  const unsigned b0 = byte(0);
  if (b0 <= 0x7F) return 1;
  if (in(b0, 0xC2, 0xDF)) return in(byte(1), 0x80, 0xBF) ? 2 : 0;
  if (in(b0, 0xE0, 0xEF)) {
    const unsigned low = b0 == 0xE0 ? 0xA0 : 0x80, high = b0 == 0xED ? 0x9F : 0xBF;
    return in(byte(1), low, high) && in(byte(2), 0x80, 0xBF) ? 3 : 0;
  }
  if (in(b0, 0xF0, 0xF4)) {
    const unsigned low = b0 == 0xF0 ? 0x90 : 0x80, high = b0 == 0xF4 ? 0x8F : 0xBF;
    return in(byte(1), low, high) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// Line ends to one reader or another: LF, VT, FF, CR, FS, GS, RS, NEL and
// the line and paragraph separators, as UTF-8.
bool breaks_a_line(const std::string& s, std::size_t at, std::size_t n) {
  const std::string c = s.substr(at, n);
  return c == "\n" || c == "\v" || c == "\f" || c == "\r" || c == "\x1c" || c == "\x1d" || c == "\x1e" ||
         c == "\xc2\x85" || c == "\xe2\x80\xa8" || c == "\xe2\x80\xa9";
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// A field read back as the manual page describes its escapes; false for
// an escape it does not describe.
bool unescaped(std::string_view field, std::string& text) {
  text.clear();
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      text += field[i];
      continue;
    }
    if (++i >= field.size()) return false;
    const char kind = field[i];
    if (kind == '\\')
      text += '\\';
    else if (kind == 't')
      text += '\t';
    else if (kind == 'n')
      text += '\n';
    else if (kind == 'r')
      text += '\r';
    else if (kind == 'x' || kind == 'u') {
      const std::size_t digits = kind == 'x' ? 2 : 4;
      unsigned value = 0;
      for (std::size_t d = 1; d <= digits; ++d) {
        const int h = i + d < field.size() ? hex(field[i + d]) : -1;
        if (h < 0) return false;
        value = value << 4 | static_cast<unsigned>(h);
      }
      i += digits;
      if (kind == 'x')
        text += static_cast<char>(value);
      else
        append_utf8(text, value);
    } else {
      return false;
    }
  }
  return true;
}

ImageSeen image_from(FuzzedDataProvider& in) {
  ImageSeen image;
  image.name = in.ConsumeRandomLengthString(300);
  image.size = in.ConsumeIntegral<long long>();
  const std::string bytes = in.ConsumeRandomLengthString(100);
  image.sha256 = sha256_hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  image.searched = in.ConsumeBool();
  image.stamped_at = in.ConsumeIntegral<int32_t>();
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > 8192) return -1;
  FuzzedDataProvider in(data, size);
  RunRecord record;
  record.port = in.ConsumeRandomLengthString(100);
  record.connected = in.ConsumeBool();
  record.simulated = in.ConsumeBool();
  record.operation = in.ConsumeBool() ? "write" : "remaster";
  const std::string units = in.ConsumeRandomLengthString(200);
  for (std::size_t i = 0; i + 1 < units.size(); i += 2)
    record.first_serial.push_back(
        static_cast<char16_t>(static_cast<unsigned char>(units[i]) | static_cast<unsigned char>(units[i + 1]) << 8));
  record.ram = image_from(in);
  record.eeprom = image_from(in);
  record.backup = in.ConsumeRandomLengthString(100);
  SERNUM serial;
  const std::vector<uint8_t> raw = in.ConsumeBytes<uint8_t>(sizeof serial);
  std::memset(&serial, 0, sizeof serial);
  if (!raw.empty()) std::memcpy(&serial, raw.data(), raw.size());
  const int status = in.ConsumeIntegral<int>();
  const std::string outcome = in.ConsumeRemainingBytesAsString();

  const std::string line = record_line(record, serial, utc_now_text(), outcome, status);
  PROPERTY(!line.empty() && line.back() == '\n');
  const std::string body = line.substr(0, line.size() - 1);
  for (std::size_t at = 0; at < body.size();) {
    const std::size_t n = well_formed(body, at);
    PROPERTY(n > 0);
    PROPERTY(!breaks_a_line(body, at, n));
    at += n;
  }
  const std::vector<std::string_view> fields = record_line_fields(body);
  PROPERTY(fields.size() == record_field_count);
  // The board field says whether a board was touched; the last two, what
  // the line is of and which version wrote it.
  PROPERTY(fields[record_field_at("board")] == (record.simulated ? "simulated" : "usb"));
  PROPERTY(fields[record_field_at("operation")] == record.operation);
  PROPERTY(fields[record_field_at("version")] == project_version());
  PROPERTY(fields.back() == project_version());

  // The text fields give back the bytes they were made from.
  const struct {
    std::size_t field;
    const std::string& text;
  } texts[] = {{record_field_at("port"), record.port},
               {record_field_at("ram_file"), record.ram.name},
               {record_field_at("eeprom_file"), record.eeprom.name},
               {record_field_at("outcome"), outcome},
               {record_field_at("backup"), record.backup}};
  std::string back;
  for (const auto& t : texts) {
    PROPERTY(unescaped(fields[t.field], back));
    PROPERTY(back == t.text);
  }
  return 0;
}
