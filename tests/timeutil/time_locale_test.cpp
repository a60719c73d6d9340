// The timer's LC_TIME locale is made at its first time text, not when it is
// built: the command never writes time text. This program counts the
// locale objects made for LC_TIME by standing in for newlocale, so it is a
// test program of its own.
#include <dlfcn.h>
#include <locale.h>

#include <atomic>
#include <cstdlib>

#include <gtest/gtest.h>

#include "timeutil/ustimer.h"

namespace {
std::atomic<int> time_locales_made{0};
}  // namespace

extern "C" locale_t newlocale(int category_mask, const char* locale, locale_t base) {
  using Real = locale_t (*)(int, const char*, locale_t);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "newlocale"));
  if (category_mask & LC_TIME_MASK) time_locales_made++;
  return real(category_mask, locale, base);
}

namespace {

TEST(TimeLocale, MadeAtTheFirstTimeTextOnly) {
  setenv("LC_ALL", "C", 1);
  const int before = time_locales_made;
  {
    // What the command does with its timer: build, read the date, end.
    USTIMER timer(false);
    timer.mjd_now(nullptr);
    timer.elapsed_us();
  }
  EXPECT_EQ(time_locales_made, before) << "a locale made without any time text";

  USTIMER timer(false);
  char text[64];
  EXPECT_STREQ(timer.time_text(0, text, sizeof text), "00:00:00");
  EXPECT_EQ(time_locales_made, before + 1);
  timer.date_text(0, text, sizeof text);
  timer.date_time_text(text, sizeof text, 0);
  EXPECT_EQ(time_locales_made, before + 1) << "made again for later texts";
}

}  // namespace
