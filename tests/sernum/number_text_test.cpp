// The station number's reader takes the decimal form only; the C library's
// own extensions (inf, nan, hexadecimal, leading blanks) are no number.
#include "sernum/number_text.h"

#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

namespace {

struct ScanRow {
  const char* text;
  const char* prefix;  // what is read as the number; null: no number
};

const ScanRow scan_rows[] = {
    {"7", "7"},
    {"-1", "-1"},
    {"+2.5", "+2.5"},
    {"7 apples", "7"},
    {"7.", "7."},
    {".5", ".5"},
    {"-.5e1x", "-.5e1"},
    {"1.5E+3", "1.5E+3"},
    {"1e-3", "1e-3"},
    // An exponent without digits is not part of the number.
    {"7e", "7"},
    {"7e+", "7"},
    {"7ex", "7"},
    {"+7e0x", "+7e0"},
    // Hexadecimal: only the leading 0 is decimal.
    {"0x10", "0"},
    {"-0X1p4", "-0"},
    {"2,5", "2"},
    {"1e400", "1e400"},
    {"1e-400", "1e-400"},
    {"inf", nullptr},
    {"-INF", nullptr},
    {"infinity", nullptr},
    {"nan", nullptr},
    {"NaN(123)", nullptr},
    {"", nullptr},
    {".", nullptr},
    {"-", nullptr},
    {"+.e1", nullptr},
    {"e5", nullptr},
    {" 7", nullptr},
    {"\t7", nullptr},
    {"abc", nullptr},
};

TEST(ScanNumber, DecimalFormOnly) {
  for (const ScanRow& row : scan_rows) {
    SCOPED_TRACE(row.text);
    double value = 42.0;
    const bool read = scan_number(row.text, value);
    if (!row.prefix) {
      EXPECT_FALSE(read);
      EXPECT_EQ(value, 42.0) << "value changed without a number";
      continue;
    }
    ASSERT_TRUE(read);
    // Bit for bit what the library makes of the accepted prefix alone.
    const double expected = std::strtod(row.prefix, nullptr);
    EXPECT_EQ(value, expected);
    EXPECT_EQ(std::signbit(value), std::signbit(expected));
  }
}

TEST(ScanNumber, KnownValues) {
  double value = 0.0;
  ASSERT_TRUE(scan_number("0x10", value));
  EXPECT_EQ(value, 0.0);
  ASSERT_TRUE(scan_number("1.5e1", value));
  EXPECT_EQ(value, 15.0);
  ASSERT_TRUE(scan_number("1e400", value));
  EXPECT_TRUE(std::isinf(value));
}

}  // namespace
