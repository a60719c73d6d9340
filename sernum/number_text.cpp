#include "sernum/number_text.h"

#include <cassert>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <locale.h>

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

}  // namespace

bool scan_number(const char* text, double& value) {
  assert(text);
  double read = 0.0;
  int fields;
  {
    CLocaleScope c_locale;
    fields = std::sscanf(text, "%lf", &read);
  }
  if (fields != 1) return false;
  value = read;
  return true;
}

void format_number(char* buffer, size_t size, double value) {
  assert(buffer && size > 0);
  std::memset(buffer, 0, size);
  CLocaleScope c_locale;
  // Longer text is cut; the last byte stays zero.
  (void)std::snprintf(buffer, size, "%.06lf", value);
}
