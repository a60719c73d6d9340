#include "sernum/sernum.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "console/shown_text.h"
#include "sernum/number_text.h"
#include "timeutil/ustimer.h"

namespace {

constexpr int max_units = 32;
constexpr size_t part_size = 32;  // 31 characters and a terminator

// Characters in bString by bLength, never more than the record holds: a
// record from an image or a test may carry any bLength up to 255.
int text_units(uint8_t bLength) {
  int units = (bLength - 2) / 2;
  if (units < 0) return 0;
  return units < max_units ? units : max_units;
}

// Copies at most 31 characters of text into part, which is zero-filled
// first; text is not read past its 31st character.
void set_part(char (&part)[part_size], const char* text) {
  std::memset(part, 0, sizeof part);
  std::memcpy(part, text, strnlen(text, sizeof part - 1));
}

}  // namespace

std::u16string units_of(const SERNUM& serial) {
  std::u16string units;
  for (int i = 0, n = text_units(serial.bLength); i < n; i++) units.push_back(static_cast<char16_t>(serial.bString[i]));
  return units;
}

bool serial_from_units(const std::u16string& units, SERNUM& serial) {
  if (units.empty() || units.size() > max_units || units.find(u'\0') != std::u16string::npos) return false;
  SERNUM made{};
  made.bLength = static_cast<uint8_t>(2 + 2 * units.size());
  made.bDescriptorType = 3;
  for (std::size_t i = 0; i < units.size(); i++) made.bString[i] = units[i];
  serial = made;
  return true;
}

void SERNUM::compose(const char* number_text, const char* option_text) {
  char num[part_size] = {};
  char opt[part_size] = {};

  // Split the current text at its first space into number and option.
  if (bLength != 0) {
    char* part = num;
    size_t length = 0;
    for (const char c : narrowed(units_of(*this))) {
      if (c == ' ' && part == num) {
        part = opt;
        length = 0;
        continue;
      }
      // A part over 31 characters can only come from a record compose did
      // not make; its surplus is dropped.
      if (length < part_size - 1) part[length++] = c;
    }
  }

  if (number_text && number_text[0]) set_part(num, number_text);
  if (option_text && option_text[0]) set_part(opt, option_text);

  // Callers always bring a number: an empty /ser= leads to the automatic one.
  assert(num[0]);

  char text[part_size] = {};
  int written;
  if (opt[0])
    written = std::snprintf(text, sizeof text, "%s %s", num, opt);
  else
    written = std::snprintf(text, sizeof text, "%s", num);
  assert(written > 0);  // over-long text is cut, never refused

  const size_t n = std::strlen(text);
  bLength = static_cast<uint8_t>(2 * n + 2);
  bDescriptorType = 3;
  // Zero extension: each narrow byte is one UTF-16 unit, no code page.
  for (size_t i = 0; i < n; i++) bString[i] = static_cast<unsigned char>(text[i]);
}

void SERNUM::print() const {
  std::printf("[");
  const std::string text = narrowed(units_of(*this));
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::printf("]");
}

bool SERNUM::generate(const char* station_text, USTIMER& timer, const char* option_text) {
  assert(station_text);
  double station = 1.0;
  // No number at the start leaves 1.0, so the serial is the date itself.
  scan_number(station_text, station);

  const double product = timer.mjd_now(nullptr) * station;
  if (!std::isfinite(product)) return false;

  char number_text[part_size];
  format_number(number_text, sizeof number_text, product);
  compose(number_text, option_text);
  return true;
}
