#include "sernum/number_text.h"

#include <locale.h>
#include <cassert>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Switches only the calling thread to the "C" locale for its lifetime and
// then back to whatever that thread used before (often the global one).
class CLocaleScope {
 public:
  CLocaleScope() : previous(uselocale(c_locale())) { assert(previous != locale_t(0)); }
  ~CLocaleScope() { uselocale(previous); }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  static locale_t c_locale() {
    // Made once and kept for the life of the process.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    assert(c != locale_t(0));
    return c;
  }
  locale_t previous;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the longest prefix of text that is a decimal number: optional
// sign, digits with an optional decimal point, optional exponent. 0 when
// there is none. No white space, no inf or nan, no hexadecimal: those are
// extensions of the C library, not the station number's form.
size_t decimal_prefix(const char* text) {
  size_t i = 0;
  if (text[i] == '+' || text[i] == '-') i++;
  size_t digits = 0;
  for (; is_digit(text[i]); i++) digits++;
  if (text[i] == '.') {
    i++;
    for (; is_digit(text[i]); i++) digits++;
  }
  if (digits == 0) return 0;
  // An exponent counts only with at least one digit; "7e" is the number 7.
  if (text[i] == 'e' || text[i] == 'E') {
    size_t j = i + 1;
    if (text[j] == '+' || text[j] == '-') j++;
    if (is_digit(text[j])) {
      while (is_digit(text[j])) j++;
      i = j;
    }
  }
  return i;
}

}  // namespace

bool scan_number(const char* text, double& value) {
  assert(text);
  const size_t length = decimal_prefix(text);
  if (length == 0) return false;
  // Only the accepted prefix goes to the library, so "0x10" is read as "0".
  const std::string number(text, length);
  CLocaleScope c_locale;
  value = std::strtod(number.c_str(), nullptr);
  return true;
}

void format_number(char* buffer, size_t size, double value) {
  assert(buffer && size > 0);
  std::memset(buffer, 0, size);
  CLocaleScope c_locale;
  // Longer text is cut; the last byte stays zero.
  (void)std::snprintf(buffer, size, "%.06lf", value);
}
