#include "console/shown_text.h"

#include <gtest/gtest.h>

#include <string>

// What the messages make of outside text, byte for byte: the neighbours of
// each range are where a wrong bound shows.
TEST(ShownText, ControlCharactersMaskedLettersLowerCasedUnitsNarrowed) {
  EXPECT_EQ(shown_text(std::string("a\x1F\x20~\x7F\x80\x9F\xA0\n", 9)), "a? ~???\xA0?");
  EXPECT_EQ(quoted("1-4\t2"), "\"1-4?2\"");
  EXPECT_EQ(quoted(""), "\"\"");
  // Only A to Z: '@' and '[' stand beside them, UTF-8 bytes are no letters.
  EXPECT_EQ(ascii_lower("@AZ[az\xC3\x89.BIX"), "@az[az\xC3\x89.bix");
  EXPECT_EQ(narrowed(u"S\u00E9\u0141\u2028"), std::string("S\xE9\x41\x28", 4));
  EXPECT_EQ(narrowed(u"a\u0100b"), std::string("a\0b", 3));
  EXPECT_EQ(shown_units(u"A\u001B[2J"), "A?[2J");
}
