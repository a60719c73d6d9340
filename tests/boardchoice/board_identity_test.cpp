// What proves that the board connected again in stage 5 is the board
// loaded: the enumeration loaded, the serial stamped into the RAM image
// (at the board's port, when it was the board's own already), or, for an
// image without a placeholder, the port alone.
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

// How the RAM image carries a serial.
enum class Stamp {
  none,     // no placeholder
  made,     // the run's own: nobody presented it before the load
  its_own,  // the serial the board presented at the first connection
};

struct Row {
  const char* name;
  Stamp stamp;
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
    {"SameEnumeration", Stamp::made, "1-1", 7, u"SIM00001", Identity::same_enumeration},
    {"SameEnumerationNoPlaceholder", Stamp::none, "1-1", 7, u"", Identity::same_enumeration},
    {"NewEnumerationWithTheStampedSerial", Stamp::made, "1-1", 8, u"1234", Identity::stamped_serial},
    // A board that follows its firmware to another port is still known by the serial.
    {"StampedSerialAtAnotherPort", Stamp::made, "1-2", 3, u"1234", Identity::stamped_serial},
    // A finished board plugged in at the port meanwhile.
    {"AnotherSerialAtThePort", Stamp::made, "1-1", 8, u"FINISHED", Identity::wrong_board},
    {"NoSerialAtThePort", Stamp::made, "1-1", 8, u"", Identity::wrong_board},
    // One character more or less is another serial.
    {"TheStampedSerialAndMore", Stamp::made, "1-1", 8, u"12345", Identity::wrong_board},
    {"PartOfTheStampedSerial", Stamp::made, "1-1", 8, u"123", Identity::wrong_board},
    {"NoPlaceholderNewEnumerationAtThePort", Stamp::none, "1-1", 8, u"SIM00001", Identity::port_only},
    {"NoPlaceholderAnotherPort", Stamp::none, "1-2", 8, u"SIM00001", Identity::wrong_board},
    // The same number at another port is another device.
    {"SameNumberAtAnotherPort", Stamp::made, "1-2", 7, u"SIM00001", Identity::wrong_board},
    // The board's own serial was on a board before the load: the board as
    // it was, or a twin elsewhere, may present it. Only at its port.
    {"ItsOwnSerialAtThePort", Stamp::its_own, "1-1", 8, u"1234", Identity::stamped_serial},
    {"ItsOwnSerialAtAnotherPort", Stamp::its_own, "1-2", 3, u"1234", Identity::wrong_board},
    {"ItsOwnSerialNotPresented", Stamp::its_own, "1-1", 8, u"SIM00001", Identity::wrong_board},
};

class Identify : public testing::TestWithParam<Row> {};

TEST_P(Identify, ByEnumerationSerialOrPort) {
  const Row& row = GetParam();
  const RamSerial ram{row.stamp == Stamp::none ? nullptr : &stamped, row.stamp == Stamp::its_own};
  EXPECT_EQ(identify(loaded, ram, {row.found_port, row.found_number}, row.found_serial), row.identity);
}

INSTANTIATE_TEST_SUITE_P(Boards, Identify, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(Identify, APortUsbCannotNameVouchesForNothing) {
  EXPECT_EQ(identify({"", 7}, {}, {"", 8}, u""), Identity::wrong_board);
  EXPECT_EQ(identify({"", 7}, {&stamped, true}, {"", 8}, u"1234"), Identity::wrong_board);
}

}  // namespace
