// A board that is not the one loaded, found where stage 5 connects again:
// a finished board plugged in at the port while the loaded one is away,
// the maker's board in its stead, two boards that trade ports. In both
// ways of waiting, pinned or not, nothing is written to it, the run ends
// with status 1 and says what it found and what it expected, and so does
// its record.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "boardmodel/maker_eeprom.h"
#include "tests/support/console.h"
#include "tests/support/remaster_fixture.h"
#include "tests/support/sim_settings.h"

namespace {

struct Row {
  const char* name;
  std::string settings;   // VELLAMOR_SIM, after wait=0
  std::string port;       // VELLAMOR_PORT; empty: not pinned
  std::string found;      // what the failure says was found
  std::string connected;  // what stage 5 printed as it connected again
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const std::string expected = "serial 1234, loaded at port 1-1";

const Row rows[] = {
    {"FinishedBoardAtThePort", "replaced_by=finished,replacement_serial=FINISHED", "",
     "16d0:05b4 with serial FINISHED at port 1-1", instrument_found("FINISHED")},
    {"FinishedBoardAtThePinnedPort", "replaced_by=finished,replacement_serial=FINISHED", "1-1",
     "16d0:05b4 with serial FINISHED at port 1-1", instrument_found("FINISHED")},
    {"FinishedBoardBackLate", "replaced_by=finished,replacement_serial=FINISHED,back_after=4000", "",
     "16d0:05b4 with serial FINISHED at port 1-1", instrument_found("FINISHED")},
    {"MakersBoardInItsStead", "replaced_by=maker", "", "151f:0023 with serial SIM00002 at port 1-1", maker_found()},
    {"MakersBoardWithoutSerial", "replaced_by=maker,iserial=0", "1-1", "151f:0023 with no serial number at port 1-1",
     maker_found()},
    // The other run's board, remastered with its own serial, comes back at
    // this run's port, and this run's board at the other's.
    {"TwoBoardsTradePorts", "boards=2,swap=1", "1-1", "16d0:05b4 with serial OTHER at port 1-1",
     instrument_found("OTHER")},
};

class WrongBoard : public Remaster, public testing::WithParamInterface<Row> {};

TEST_P(WrongBoard, IsNeitherWrittenNorTakenForTheBoardLoaded) {
  const Row& row = GetParam();
  for (const char* mode : {"wait", "poll"}) {
    SCOPED_TRACE(mode);
    new_board();
    std::filesystem::create_directory(folder.file("sim"));
    // What another run made of the second board.
    folder.write("sim/eeprom-1-2.bin", sim::finished_eeprom(settings_of("serial=OTHER")));
    std::filesystem::remove(folder.file("record.tsv"));
    std::vector<std::string> env{std::string("VELLAMOR_RECONNECT=") + mode, "VELLAMOR_RECORD=record.tsv"};
    if (!row.port.empty()) env.push_back("VELLAMOR_PORT=" + row.port);
    CommandRun r = run({"a.bix", "b.iic", "/ser=1234"}, "wait=0," + row.settings, env);
    EXPECT_EQ(r.status, 1);
    const std::string failure = wrong_board_line(row.found, expected);
    EXPECT_EQ(r.err, no_firmware_line() + failure);
    const std::string reconnecting = "\nProgramming FX2 8051 RAM ... Done\nReconnecting (10 seconds) ... ";
    EXPECT_EQ(r.out.substr(r.out.rfind(reconnecting) + reconnecting.size()), row.connected + "\n");
    for (const std::string& request : trace()) EXPECT_NE(request.rfind("40 D9 ", 0), 0u) << request;
    const std::vector<std::string> record = file_lines(folder.file("record.tsv"));
    ASSERT_EQ(record.size(), 1u);
    const std::string outcome = failure.substr(failure.find(": ") + 2, failure.size() - 1 - failure.find(": ") - 2);
    EXPECT_NE(record[0].find("\t" + outcome + "\t1"), std::string::npos) << record[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, WrongBoard, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A RAM image without a placeholder gives the board no serial of the run's
// to present: the port alone says which board it is, and the run says so.
TEST_F(Remaster, WithoutAPlaceholderThePortAloneVouches) {
  folder.write("a.bix", image_bytes(1500, -1, 1));
  for (const char* mode : {"wait", "poll"}) {
    SCOPED_TRACE(mode);
    new_board();
    CommandRun r = run({"a.bix", "b.iic", "/ser=1234"}, "wait=0", {std::string("VELLAMOR_RECONNECT=") + mode});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, no_firmware_line() + port_only_line("1-1"));
    EXPECT_EQ(sim_file("eeprom.bin"), eeprom_holding("1234"));
  }
  // At another port it is no board of this run's: the maker's second board,
  // with the one loaded gone.
  new_board();
  CommandRun r = run({"a.bix", "b.iic", "/ser=1234"}, "wait=0,boards=2,after_load=gone");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, no_firmware_line() +
                       wrong_board_line("151f:0023 with serial SIM00001 at port 1-2", "the board loaded at port 1-1"));
}

// A serial on two boards tells neither from the other: at the first
// connection, before anything is sent, a serial the RAM image would carry
// that another board presents is refused, pinned or not, whatever stamps
// it; and a board's own serial proves the board only at its port.
struct SharedSerialRow {
  const char* name;
  bool board_command;  // vellamor-board write, else vellamor
  std::vector<std::string> args;
  std::vector<std::string> env;
  const char* first;   // the serial of the board at 1-1, finished; null: a new maker's board
  const char* second;  // of the board at 1-2; "maker:TEXT", a maker's board with that serial
  std::string err;
};

void PrintTo(const SharedSerialRow& row, std::ostream* os) { *os << row.name; }

const std::string twins = twin_serial_line("DUP", "1-2", "1-1");

const SharedSerialRow shared_serial_rows[] = {
    {"BoardWriteOfATwin",
     true,
     {"write", "a.bix", "mod.iic"},
     {"VELLAMOR_PORT=1-1"},
     "DUP",
     "DUP",
     as_board_says(twins)},
    {"KeptSerialOfATwin",
     false,
     {"a.bix", "b.iic"},
     {"VELLAMOR_PORT=1-1", "VELLAMOR_SERIAL=keep"},
     "DUP",
     "DUP",
     already_instrument_line("1-1", "serial DUP", "it keeps it") + twins},
    {"TheTwinsSerialGivenAgain",
     false,
     {"a.bix", "b.iic", "/ser:DUP"},
     {"VELLAMOR_PORT=1-1"},
     "DUP",
     "DUP",
     already_instrument_line("1-1", "serial DUP", "it will get serial DUP") + twins},
    {"ASerialAnotherBoardPresents",
     false,
     {"a.bix", "b.iic", "/ser:X1"},
     {"VELLAMOR_PORT=1-1"},
     nullptr,
     "X1",
     "vellamor: serial X1 is on the board at port 1-2 already: stamped here it would be on two boards; nothing was "
     "sent to the board at port 1-1\n"},
    {"ItsOwnSerialBackAtAnotherPort",
     false,
     {"a.bix", "b.iic"},
     {"VELLAMOR_SERIAL=keep"},
     nullptr,
     "maker:SIM00002",
     no_firmware_line() +
         wrong_board_line("16d0:05b4 with serial SIM00001 at port 1-2", "serial SIM00001, loaded at port 1-1")},
};

class SharedSerial : public Remaster, public testing::WithParamInterface<SharedSerialRow> {};

TEST_P(SharedSerial, IsRefusedAndNoBoardIsWritten) {
  const SharedSerialRow& row = GetParam();
  std::filesystem::create_directory(folder.file("sim"));
  if (row.first != nullptr)
    folder.write("sim/eeprom.bin", sim::finished_eeprom(settings_of(std::string("serial=") + row.first)));
  const std::string second = row.second;
  folder.write("sim/eeprom-1-2.bin", second.starts_with("maker:")
                                         ? sim::maker_eeprom(settings_of("serial=" + second.substr(6)))
                                         : sim::finished_eeprom(settings_of("serial=" + second)));
  folder.write("mod.iic", bootable_eeprom_image());
  const std::vector<uint8_t> second_before = sim_file("eeprom-1-2.bin");
  // The boards trade ports as the loaded one re-enumerates.
  const std::string settings = "wait=0,boards=2,swap=1";
  const CommandRun r = row.board_command ? run_board(row.args, settings, row.env) : run(row.args, settings, row.env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, row.err);
  // Refused at the first connection, the board got no request; refused
  // after the load, no EEPROM request.
  const bool at_first = row.err.find("nothing was sent") != std::string::npos;
  for (const std::string& request : trace()) EXPECT_TRUE(!at_first && request.rfind("40 D9 ", 0) != 0) << request;
  EXPECT_EQ(sim_file("eeprom-1-2.bin"), second_before);
  if (row.first != nullptr) {
    EXPECT_EQ(sim_file("eeprom.bin"), sim::finished_eeprom(settings_of(std::string("serial=") + row.first)));
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, SharedSerial, testing::ValuesIn(shared_serial_rows),
                         [](const testing::TestParamInfo<SharedSerialRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
