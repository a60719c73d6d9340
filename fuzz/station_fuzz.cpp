// station.txt through the first-line read (a byte-order mark skipped), the
// trimming, the number read and generate, at a fixed clock. The number
// read is held against the decimal grammar alone (optional sign, digits
// with an optional decimal point, optional exponent) in the "C" locale: no
// blanks before it, no inf, nan or hexadecimal.
#include <locale.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/memory_file.h"
#include "fuzz/property.h"
#include "sernum/number_text.h"
#include "sernum/sernum.h"
#include "sernum/station_file.h"
#include "tests/support/fixed_utc.h"

namespace {

bool white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

constexpr const char* digits = "0123456789";
bool sign(char c) { return c == '+' || c == '-'; }

// Length of the longest start of `text` in the grammar; 0 for none. An
// exponent without digits is not part of the number.
std::size_t decimal_prefix(const char* text) {
  std::size_t at = sign(text[0]) ? 1 : 0;
  const std::size_t whole = std::strspn(text + at, digits);
  at += whole;
  std::size_t fraction = 0;
  if (text[at] == '.') {
    fraction = std::strspn(text + at + 1, digits);
    at += 1 + fraction;
  }
  if (whole + fraction == 0) return 0;
  if (text[at] == 'e' || text[at] == 'E') {
    const std::size_t signed_exponent = sign(text[at + 1]) ? 1 : 0;
    const std::size_t exponent = std::strspn(text + at + 1 + signed_exponent, digits);
    if (exponent > 0) at += 1 + signed_exponent + exponent;
  }
  return at;
}

// 2012-02-27 12:00 UTC: Modified Julian Date 55984.5.
constexpr double date_value = 55984.5;

USTIMER& fixed_timer() {
  static FixedUtc clock;
  clock.now = utc(2012, 2, 27, 12, 0, 0, 0);
  static USTIMER timer(false, clock);
  return timer;
}

std::string text_of(const SERNUM& s) {
  std::string text;
  for (int i = 0; i < (s.bLength - 2) / 2; ++i) text += static_cast<char>(s.bString[i] & 0xFF);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silence_stdout();
  fixed_timer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > 4096) return -1;
  static MemoryFile input;
  char line[station_text_size];
  PROPERTY(read_station_line(input.write(data, size), line));

  // At most 30 bytes of the first line, its line feed kept, after a
  // leading byte-order mark.
  std::string first(reinterpret_cast<const char*>(data), size);
  if (first.rfind("\xEF\xBB\xBF", 0) == 0) first.erase(0, 3);
  const std::size_t line_feed = first.find('\n');
  first = first.substr(0, std::min(line_feed == std::string::npos ? first.size() : line_feed + 1, std::size_t{30}));
  first = first.substr(0, first.find('\0'));
  PROPERTY(line == first && line[30] == 0 && line[31] == 0);

  trim_station_text(line);
  std::string trimmed = first;
  while (!trimmed.empty() && white(trimmed.back())) trimmed.pop_back();
  if (trimmed.empty() || white(first[0])) trimmed.clear();
  PROPERTY(line == trimmed);
  if (!line[0]) return 0;

  double read = -12345.0;
  const bool got = scan_number(line, read);
  const std::size_t length = decimal_prefix(line);
  PROPERTY(got == (length > 0));
  double station = 1.0;
  if (got) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    station = strtod_l(std::string(line, length).c_str(), nullptr, c_locale);
    PROPERTY(read == station);
  } else {
    PROPERTY(read == -12345.0);
  }

  // A product that is not finite is no station ID and leaves the record
  // alone; any other is written with six decimals, cut to 31 characters.
  const double product = date_value * station;
  SERNUM serial{};
  const bool generated = serial.generate(line, fixed_timer(), "");
  PROPERTY(generated == std::isfinite(product));
  if (!generated) {
    PROPERTY(serial.bLength == 0);
    return 0;
  }
  char expected[32] = {};
  std::snprintf(expected, sizeof expected, "%.6f", product);
  PROPERTY(text_of(serial) == expected);
  return 0;
}
