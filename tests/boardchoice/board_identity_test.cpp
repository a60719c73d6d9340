// What proves that the board connected again in stage 5 is the board
// loaded: the enumeration loaded, the serial stamped into the RAM image,
// or, for an image without a placeholder, the port alone.
#include "boardchoice/board_identity.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

SERNUM serial_of(const char* text) {
  SERNUM s{};
  s.compose(text, nullptr);
  return s;
}

const SERNUM stamped = serial_of("1234");

struct Row {
  const char* name;
  bool ram_stamped;
  // Plain fields, not an Enumeration: GCC 12 warns falsely on a string in
  // a static table of aggregates.
  const char* found_port;
  uint64_t found_number;
  const char16_t* found_serial;
  Identity identity;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// The RAM image was loaded into the board at 1-1, enumeration 7.
const usb::Enumeration loaded{"1-1", 7};

const Row rows[] = {
    // It never left the bus, whatever it presents: firmware that ignores the request.
    {"SameEnumeration", true, "1-1", 7, u"SIM00001", Identity::same_enumeration},
    {"SameEnumerationNoPlaceholder", false, "1-1", 7, u"", Identity::same_enumeration},
    {"NewEnumerationWithTheStampedSerial", true, "1-1", 8, u"1234", Identity::stamped_serial},
    // A board that follows its firmware to another port is still known by the serial.
    {"StampedSerialAtAnotherPort", true, "1-2", 3, u"1234", Identity::stamped_serial},
    // A finished board plugged in at the port meanwhile.
    {"AnotherSerialAtThePort", true, "1-1", 8, u"FINISHED", Identity::wrong_board},
    {"NoSerialAtThePort", true, "1-1", 8, u"", Identity::wrong_board},
    // One character more or less is another serial.
    {"TheStampedSerialAndMore", true, "1-1", 8, u"12345", Identity::wrong_board},
    {"PartOfTheStampedSerial", true, "1-1", 8, u"123", Identity::wrong_board},
    {"NoPlaceholderNewEnumerationAtThePort", false, "1-1", 8, u"SIM00001", Identity::port_only},
    {"NoPlaceholderAnotherPort", false, "1-2", 8, u"SIM00001", Identity::wrong_board},
    // The same number at another port is another device.
    {"SameNumberAtAnotherPort", true, "1-2", 7, u"SIM00001", Identity::wrong_board},
};

class Identify : public testing::TestWithParam<Row> {};

TEST_P(Identify, ByEnumerationSerialOrPort) {
  const Row& row = GetParam();
  EXPECT_EQ(
      identify(loaded, row.ram_stamped ? &stamped : nullptr, {row.found_port, row.found_number}, row.found_serial),
      row.identity);
}

INSTANTIATE_TEST_SUITE_P(Boards, Identify, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(Identify, APortUsbCannotNameVouchesForNothing) {
  EXPECT_EQ(identify({"", 7}, nullptr, {"", 8}, u""), Identity::wrong_board);
}

}  // namespace
