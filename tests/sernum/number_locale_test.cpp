// The serial number's digits must not follow the user's locale: a comma
// locale would otherwise read "2.5" as 2 and write "150775,000000".
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "sernum/sernum.h"
#include "tests/support/fixed_utc.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/temp_folder.h"
#include "timeutil/ustimer.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Folder of a comma locale built by this test, empty when one is installed.
std::string built_dir;
std::unique_ptr<TempFolder> built_folder;

// Builds de_DE.UTF-8 into `target`; its warnings give a non-zero status, so
// whether the locale then loads is what counts.
void localedef(const std::string& target) {
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execlp("localedef", "localedef", "-i", "de_DE", "-f", "UTF-8", target.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
}

// Loads of a locale happen inside this scope. For a locale built by the
// test, LOCPATH points at it only here, so nothing else in the process
// (the timer opens a locale of its own) sees it; and glibc leaks the parsed
// LOCPATH list on each load, which the leak checker is told to ignore.
class LocaleLoad {
 public:
  LocaleLoad() {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();
#endif
    if (built_dir.empty()) return;
    if (const char* old = std::getenv("LOCPATH")) old_locpath = old;
    setenv("LOCPATH", built_dir.c_str(), 1);
  }
  ~LocaleLoad() {
    if (!built_dir.empty()) {
      if (old_locpath)
        setenv("LOCPATH", old_locpath->c_str(), 1);
      else
        unsetenv("LOCPATH");
    }
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
  }
  LocaleLoad(const LocaleLoad&) = delete;
  LocaleLoad& operator=(const LocaleLoad&) = delete;

 private:
  std::optional<std::string> old_locpath;
};

bool has_comma(const char* name) {
  LocaleLoad load;
  locale_t loc = newlocale(LC_ALL_MASK, name, locale_t(0));
  if (!loc) return false;
  const bool comma = std::strcmp(nl_langinfo_l(RADIXCHAR, loc), ",") == 0;
  freelocale(loc);
  return comma;
}

class CommaLocale : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "nl_NL.UTF-8", "it_IT.UTF-8",
                             "es_ES.UTF-8", "ru_RU.UTF-8"}) {
      if (has_comma(name)) {
        comma_name = name;
        return;
      }
    }
    // None installed: build one where only this test looks for it.
    built_folder = std::make_unique<TempFolder>("sernum-locale");
    built_dir = built_folder->path();
    localedef(built_dir + "/de_DE.UTF-8");
    if (has_comma("de_DE.UTF-8")) comma_name = "de_DE.UTF-8";
  }
  static void TearDownTestSuite() {
    if (built_dir.empty()) return;
    built_folder.reset();
    built_dir.clear();
  }
  void SetUp() override {
    if (comma_name.empty())
      GTEST_SKIP() << "no locale with a decimal comma is installed and localedef could not "
                      "build de_DE.UTF-8";
  }
  void TearDown() override {
    uselocale(LC_GLOBAL_LOCALE);
    LocaleLoad load;
    std::setlocale(LC_ALL, "C");
  }

  std::string number_text(const char* station, const SYSTEMTIME& when) {
    clock.now = when;
    USTIMER timer(0, clock);
    SERNUM s = {};
    s.generate(station, timer, "");
    StdoutCapture capture;
    s.print();
    return capture.text();
  }

  static std::string comma_name;
  FixedUtc clock;
};

std::string CommaLocale::comma_name;

SYSTEMTIME at(int year, int month, int day, int hour, int second) { return utc(year, month, day, hour, 0, second, 0); }

struct Row {
  const char* station;
  SYSTEMTIME when;
  const char* text;
};

const Row rows[] = {
    {"2.5", at(2024, 1, 1, 0, 0), "[150775.000000]"},
    {"-1", at(2012, 2, 27, 12, 0), "[-55984.500000]"},
    {"7", at(2012, 2, 27, 0, 1), "[391888.000081]"},
    {"1.5e1", at(2024, 1, 1, 0, 0), "[904650.000000]"},
    // The comma is no decimal separator here: 2 is read, the rest ignored.
    {"2,5", at(2024, 1, 1, 0, 0), "[120620.000000]"},
};

TEST_F(CommaLocale, ProcessLocaleLeavesNumberTextAlone) {
  for (const char* locale : {"C", comma_name.c_str()}) {
    {
      LocaleLoad load;
      ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale;
    }
    char probe[8];
    std::snprintf(probe, sizeof probe, "%.1f", 2.5);
    // Make sure the comma locale really is in force for this process.
    EXPECT_STREQ(probe, std::strcmp(locale, "C") == 0 ? "2.5" : "2,5");
    for (const Row& row : rows)
      EXPECT_EQ(number_text(row.station, row.when), row.text) << locale << ", " << row.station;
  }
}

TEST_F(CommaLocale, ThreadLocaleIsLeftAsItWas) {
  locale_t comma;
  {
    LocaleLoad load;
    comma = newlocale(LC_ALL_MASK, comma_name.c_str(), locale_t(0));
  }
  ASSERT_NE(comma, locale_t(0));
  uselocale(comma);
  EXPECT_EQ(number_text("2.5", at(2024, 1, 1, 0, 0)), "[150775.000000]");
  EXPECT_EQ(uselocale(locale_t(0)), comma);
  uselocale(LC_GLOBAL_LOCALE);
  freelocale(comma);
}

}  // namespace
