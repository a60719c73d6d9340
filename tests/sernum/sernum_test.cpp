#include "sernum/sernum.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/stdout_capture.h"

namespace {

std::vector<uint8_t> bytes_of(const SERNUM& s) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&s);
  return std::vector<uint8_t>(p, p + sizeof s);
}

// The text as the descriptor's length delimits it, low bytes of the units.
std::string text_of(const SERNUM& s) {
  std::string text;
  for (int i = 0; i < (s.bLength - 2) / 2; i++) text += static_cast<char>(s.bString[i] & 0xFF);
  return text;
}

std::string printed(const SERNUM& s) {
  StdoutCapture capture;
  s.print();
  return capture.text();
}

const char forty[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
const char thirty[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";

struct ComposeCase {
  const char* current;  // null: a zero record
  const char* number;   // null: the row's "empty"
  const char* option;
  std::string text;
  int bLength;
};

TEST(SernumCompose, Table) {
  const ComposeCase cases[] = {
      {nullptr, "391891.500000", nullptr, "391891.500000", 28},
      {nullptr, "391891.500000", "B", "391891.500000 B", 32},
      {nullptr, "391891.500000", "OPTION-TEXT-1234567890", "391891.500000 OPTION-TEXT-12345", 64},
      {nullptr, forty, "B", std::string(forty, 31), 64},
      {nullptr, thirty, "B", std::string(thirty) + " ", 64},
      {"123 X", nullptr, "Y", "123 Y", 12},
      {"123 X", "456", nullptr, "456 X", 12},
      {"123 X", nullptr, nullptr, "123 X", 12},
      // An option longer than the room left loses its end.
      {nullptr, "7", forty, "7 " + std::string(forty, 29), 64},
  };
  // "Empty" means a null pointer or an empty text; both must keep the part.
  for (bool empty_as_null : {true, false}) {
    for (const ComposeCase& c : cases) {
      auto arg = [&](const char* text) { return text || empty_as_null ? text : ""; };
      SERNUM s = {};
      if (c.current) {
        const char* space = std::strchr(c.current, ' ');
        std::string num(c.current, space ? space - c.current : std::strlen(c.current));
        s.compose(num.c_str(), space ? space + 1 : nullptr);
        ASSERT_EQ(text_of(s), c.current);
      }
      s.compose(arg(c.number), arg(c.option));
      SCOPED_TRACE(std::string("number ") + (c.number ? c.number : "(empty)") + ", option " +
                   (c.option ? c.option : "(empty)") + (empty_as_null ? ", null" : ", \"\""));
      EXPECT_EQ(text_of(s), c.text);
      EXPECT_EQ(s.bLength, c.bLength);
      EXPECT_EQ(s.bDescriptorType, 3);
      EXPECT_EQ(printed(s), "[" + c.text + "]");
    }
  }
}

TEST(SernumCompose, ByteForms) {
  SERNUM s = {};
  s.compose("391891.500000", nullptr);
  std::vector<uint8_t> expected = {0x1C, 0x03, 0x33, 0x00, 0x39, 0x00, 0x31, 0x00, 0x38, 0x00, 0x39, 0x00, 0x31, 0x00,
                                   0x2E, 0x00, 0x35, 0x00, 0x30, 0x00, 0x30, 0x00, 0x30, 0x00, 0x30, 0x00, 0x30, 0x00};
  expected.resize(66, 0x00);  // 38 zero bytes follow
  EXPECT_EQ(bytes_of(s), expected);

  SERNUM with_option = {};
  with_option.compose("391891.500000", "B");
  const std::vector<uint8_t> all = bytes_of(with_option);
  const std::vector<uint8_t> tail(all.begin() + 28, all.end());
  std::vector<uint8_t> expected_tail = {0x20, 0x00, 0x42, 0x00};
  expected_tail.resize(38, 0x00);
  EXPECT_EQ(tail, expected_tail);
}

TEST(SernumCompose, HighBytesAreZeroExtendedAndPrintedBack) {
  SERNUM s = {};
  s.compose(
      "1\xE9"
      "2",
      "\xFF");
  const std::vector<uint8_t> b = bytes_of(s);
  const std::vector<uint8_t> head(b.begin(), b.begin() + 10);
  EXPECT_EQ(head, (std::vector<uint8_t>{0x0C, 0x03, '1', 0, 0xE9, 0, '2', 0, ' ', 0}));
  EXPECT_EQ(s.bString[4], 0x00FF);
  EXPECT_EQ(printed(s),
            "[1\xE9"
            "2 \xFF]");
}

TEST(SernumCompose, LeavesUnitsAfterTheNewTextAlone) {
  SERNUM s = {};
  s.compose("123456", "X");
  s.compose("9", nullptr);
  EXPECT_EQ(text_of(s), "9 X");
  EXPECT_EQ(s.bLength, 8);
  // Units 3 to 7 still hold the rest of "123456 X".
  EXPECT_EQ(s.bString[3], '4');
  EXPECT_EQ(s.bString[7], 'X');
  EXPECT_EQ(s.bString[8], 0);
}

TEST(SernumCompose, ForeignRecordsStayWithinTheRecord) {
  // The placeholder's 32-character text does not fit a 31-character part.
  SERNUM s = SERNUM_PLACEHOLDER;
  s.compose(nullptr, "B");
  EXPECT_EQ(text_of(s), "Sernum0000000000000000000000000");
  EXPECT_EQ(s.bLength, 64);

  // A bLength beyond the record must not lead to reading past bString.
  SERNUM garbage;
  std::memset(&garbage, 0x41, sizeof garbage);
  garbage.bLength = 0xFF;
  EXPECT_EQ(printed(garbage), "[" + std::string(32, 'A') + "]");
  garbage.compose(nullptr, "B");
  EXPECT_EQ(text_of(garbage), std::string(31, 'A'));
}

TEST(SernumPrint, ShortLengthsPrintNoCharacter) {
  for (uint8_t length : {0, 1, 2, 3}) {
    SERNUM s = {};
    s.bLength = length;
    s.bString[0] = 'Z';
    EXPECT_EQ(printed(s), "[]") << "bLength " << int(length);
  }
  SERNUM s = {};
  s.bLength = 4;
  s.bString[0] = 0x1234;  // only the low byte goes out
  EXPECT_EQ(printed(s), "[\x34]");
}

TEST(SernumPlaceholder, ExactBytes) {
  std::vector<uint8_t> expected = {0x42, 0x03, 0x53, 0x00, 0x65, 0x00, 0x72, 0x00, 0x6E, 0x00, 0x75, 0x00, 0x6D, 0x00};
  for (int i = 0; i < 26; i++) {
    expected.push_back(0x30);
    expected.push_back(0x00);
  }
  ASSERT_EQ(expected.size(), 66u);
  EXPECT_EQ(bytes_of(SERNUM_PLACEHOLDER), expected);
  EXPECT_EQ(printed(SERNUM_PLACEHOLDER), "[Sernum00000000000000000000000000]");
}

// What a board presents, as a record, and back: a kept serial is stamped
// as the firmware stamped with it presents it again.
TEST(SernumUnits, ABoardsStringAsARecordAndBack) {
  SERNUM s = {};
  s.compose("429799.105458", "X");
  EXPECT_EQ(units_of(s), u"429799.105458 X");
  for (const std::u16string& units :
       {std::u16string(u"FINISHED"), std::u16string(32, u'Q'), std::u16string(u"\u00e9\u4e2d")}) {
    SERNUM kept = {};
    ASSERT_TRUE(serial_from_units(units, kept));
    EXPECT_EQ(kept.bLength, 2 + 2 * units.size());
    EXPECT_EQ(kept.bDescriptorType, 3);
    EXPECT_EQ(units_of(kept), units);
  }
  // None, more than the placeholder's room, or a unit a descriptor cannot end early with.
  for (const std::u16string& units : {std::u16string(), std::u16string(33, u'Q'), std::u16string(u"A\0B", 3)}) {
    SERNUM kept = s;
    EXPECT_FALSE(serial_from_units(units, kept));
    EXPECT_EQ(units_of(kept), u"429799.105458 X") << "left as it was";
  }
  // A record with a bLength past its 32 characters holds 32.
  SERNUM odd = SERNUM_PLACEHOLDER;
  odd.bLength = 0xFF;
  EXPECT_EQ(units_of(odd).size(), 32u);
}

TEST(SernumComposeDeathTest, EmptyNumberPartIsAnAssertion) {
  // Zero record and no number: nothing to compose from.
  EXPECT_DEATH(
      {
        SERNUM s = {};
        s.compose(nullptr, "X");
      },
      "num\\[0\\]");
  EXPECT_DEATH(
      {
        SERNUM s = {};
        s.compose("", "");
      },
      "num\\[0\\]");
}

}  // namespace
