#include "console/shown_text.h"

namespace {

bool is_control_byte(unsigned char c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F); }

}  // namespace

std::string shown_text(std::string_view text) {
  std::string shown{text};
  for (char& c : shown)
    if (is_control_byte(static_cast<unsigned char>(c))) c = '?';
  return shown;
}

void mask_control_characters(char* text) {
  for (; *text != 0; ++text)
    if (is_control_byte(static_cast<unsigned char>(*text))) *text = '?';
}

bool ascii_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

std::string shown_utf8_text(std::string_view text) {
  std::string shown{text};
  for (char& c : shown)
    if (ascii_control(c)) c = '?';
  return shown;
}

std::string narrowed(std::u16string_view units) {
  std::string narrow;
  for (char16_t u : units) narrow.push_back(static_cast<char>(u & 0xFF));
  return narrow;
}

std::string shown_units(std::u16string_view units) { return shown_text(narrowed(units)); }

std::string quoted(std::string_view text) {
  // Built by appending: GCC 12 warns falsely on a literal + string here.
  std::string q = "\"";
  q += shown_text(text);
  q += '"';
  return q;
}

std::string ascii_lower(std::string_view text) {
  std::string lower{text};
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}
