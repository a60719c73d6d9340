// A board that is the instrument already at the first connection, a board
// that keeps the serial it presents, and a /ser= serial stamped before:
// said, refused or kept as VELLAMOR_FINISHED, VELLAMOR_SERIAL and the
// record say, before anything is written.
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

const std::vector<uint8_t> finished = sim::finished_eeprom(settings_of("serial=FINISHED"));

struct Row {
  const char* name;
  bool finished_board;            // the board's EEPROM is a finished board's; else a new board's
  std::string settings;           // VELLAMOR_SIM, after wait=0
  std::vector<std::string> env;   // the settings under test
  std::vector<std::string> args;  // after the two images
  int status;
  std::string err;
  std::string stamped;  // what the EEPROM holds after the run; empty: what it held before
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const std::string long_serial(40, 'K');

const Row rows[] = {
    // The main command remasters it, as it always did, and says so.
    {"FinishedGetsTheNewSerial",
     true,
     "",
     {},
     {"/ser=1234"},
     0,
     already_instrument_line("1-1", "serial FINISHED", "it will get serial 1234"),
     "1234"},
    {"FinishedRenewedAsAsked",
     true,
     "",
     {"VELLAMOR_FINISHED=renew"},
     {"/ser=1234"},
     0,
     already_instrument_line("1-1", "serial FINISHED", "it will get serial 1234"),
     "1234"},
    {"FinishedKeepsItsSerial",
     true,
     "",
     {"VELLAMOR_FINISHED=keep"},
     {"/ser=1234"},
     0,
     already_instrument_line("1-1", "serial FINISHED", "it keeps it"),
     "FINISHED"},
    {"FinishedRefused",
     true,
     "",
     {"VELLAMOR_FINISHED=refuse"},
     {"/ser=1234"},
     1,
     "vellamor: the board at port 1-1 is already the instrument, with serial FINISHED: left as it is "
     "(VELLAMOR_FINISHED=refuse)\n",
     ""},
    // The maker's board is no finished board: a new serial, whatever is asked of finished ones.
    {"MakersBoardWithFinishedKept", false, "", {"VELLAMOR_FINISHED=keep"}, {"/ser=1234"}, 0, "", "1234"},
    {"MakersBoardWithFinishedRefused", false, "", {"VELLAMOR_FINISHED=refuse"}, {"/ser=1234"}, 0, "", "1234"},
    // A firmware update in the field: no station.txt here, none needed.
    {"SerialKeptOfTheMakersBoard", false, "", {"VELLAMOR_SERIAL=keep"}, {}, 0, "", "SIM00001"},
    {"SerialKeptOfAFinishedBoard",
     true,
     "",
     {"VELLAMOR_SERIAL=keep"},
     {},
     0,
     already_instrument_line("1-1", "serial FINISHED", "it keeps it"),
     "FINISHED"},
    {"SerialKeptButFinishedRefused",
     true,
     "",
     {"VELLAMOR_SERIAL=keep", "VELLAMOR_FINISHED=refuse"},
     {},
     1,
     "vellamor: the board at port 1-1 is already the instrument, with serial FINISHED: left as it is "
     "(VELLAMOR_FINISHED=refuse)\n",
     ""},
    {"NoSerialToKeep",
     false,
     "iserial=0",
     {"VELLAMOR_SERIAL=keep"},
     {},
     1,
     "vellamor: the board at port 1-1 presents no serial number to keep (VELLAMOR_SERIAL=keep)\n",
     ""},
    {"FinishedWithoutSerialToKeep",
     false,
     "start=instrument,iserial=0",
     {"VELLAMOR_FINISHED=keep"},
     {"/ser=1234"},
     1,
     "vellamor: the board at port 1-1 presents no serial number to keep (VELLAMOR_FINISHED=keep)\n",
     ""},
    {"SerialTooLongToKeep",
     false,
     "start=oem,serial=" + long_serial,
     {"VELLAMOR_SERIAL=keep"},
     {},
     1,
     "vellamor: the board at port 1-1 presents a serial number of 40 characters, more than an image holds (32), to "
     "keep (VELLAMOR_SERIAL=keep)\n",
     ""},
};

class FinishedBoard : public Remaster, public testing::WithParamInterface<Row> {};

TEST_P(FinishedBoard, SaidRefusedOrKeptBeforeAnythingIsWritten) {
  const Row& row = GetParam();
  std::filesystem::create_directory(folder.file("sim"));
  if (row.finished_board) folder.write("sim/eeprom.bin", finished);
  const std::vector<uint8_t> before = row.finished_board ? finished : new_board_eeprom(row.settings);
  std::vector<std::string> args{"a.bix", "b.iic"};
  args.insert(args.end(), row.args.begin(), row.args.end());
  std::vector<std::string> env = row.env;
  env.push_back("VELLAMOR_RECORD=record.tsv");
  CommandRun r = run(args, "wait=0," + row.settings, env);
  EXPECT_EQ(r.status, row.status) << r.out;
  // A run that gets past stage 2 has stage 3 say that b.iic starts no firmware.
  EXPECT_EQ(r.err, row.status == 0 ? row.err + no_firmware_line() : row.err);
  if (row.stamped.empty()) {
    // Refused at the first connection: no request went to the board.
    EXPECT_TRUE(trace().empty());
    EXPECT_EQ(r.out.find("Loading new"), std::string::npos);
    EXPECT_EQ(sim_file("eeprom.bin"), before);
    const std::vector<std::string> record = file_lines(folder.file("record.tsv"));
    ASSERT_EQ(record.size(), 1u);
    EXPECT_NE(record[0].find("\t" + row.err.substr(10, row.err.size() - 11) + "\t1"), std::string::npos) << record[0];
  } else {
    EXPECT_EQ(serial_printed(r.out), row.stamped);
    EXPECT_EQ(sim_file("eeprom.bin"), eeprom_holding(row.stamped));
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, FinishedBoard, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A kept serial is the board's whole text: a text of the command line would be lost.
TEST_F(Remaster, KeptSerialTakesNoTextOfTheCommandLine) {
  for (const char* option : {"/ser=5", "/opt=X", "-SER:5"}) {
    SCOPED_TRACE(option);
    CommandRun r = run({"a.bix", "b.iic", option}, "wait=0", {"VELLAMOR_SERIAL=keep", "VELLAMOR_RECORD=record.tsv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "vellamor: VELLAMOR_SERIAL: \"keep\" stamps the serial the board presents; leave /ser= and /opt= "
              "out\n");
    EXPECT_FALSE(std::filesystem::exists(folder.file("sim")));
    EXPECT_FALSE(std::filesystem::exists(folder.file("record.tsv")));
  }
}

// A /ser= serial goes to one board: once the record shows it stamped with
// success, another board is refused it before anything is sent to it, and
// the board that presents it may have it again.
TEST_F(Remaster, ASerialStampedBeforeGoesToNoOtherBoard) {
  const std::vector<std::string> record{"VELLAMOR_RECORD=record.tsv"};
  ASSERT_EQ(run({"a.bix", "b.iic", "/ser=1234"}, "wait=0", record).status, 0);
  // Failed runs stamped nothing that counts.
  ASSERT_EQ(run({"a.bix", "b.iic", "/ser=4321"}, "wait=0,fail_write_at=100", record).status, 1);
  const std::string stamped_at = file_lines(folder.file("record.tsv"))[0].substr(0, 24);

  new_board();
  CommandRun r = run({"a.bix", "b.iic", "/ser=1234"}, "wait=0", record);
  EXPECT_EQ(r.status, 1);
  const std::string refused = "serial 1234 is stamped already: the record's line of " + stamped_at +
                              " shows it at port 1-1; the board at port 1-1 presents serial SIM00001";
  EXPECT_EQ(r.err, "vellamor: " + refused + "\n");
  EXPECT_TRUE(trace().empty());
  EXPECT_EQ(r.out.find("Loading new"), std::string::npos);
  const std::vector<std::string> lines = file_lines(folder.file("record.tsv"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[2].find("\t" + refused + "\t1"), std::string::npos) << lines[2];

  // The board that carries it, and a serial only a failed run tried.
  new_board();
  r = run({"a.bix", "b.iic", "/ser=1234"}, "wait=0,start=instrument,serial=1234", record);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, already_instrument_line("1-1", "serial 1234", "it will get serial 1234") + no_firmware_line());
  new_board();
  r = run({"a.bix", "b.iic", "/ser=4321"}, "wait=0", record);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, no_firmware_line());
  // Without a record nothing is looked for.
  new_board();
  EXPECT_EQ(run({"a.bix", "b.iic", "/ser=1234"}, "wait=0").status, 0);
}

}  // namespace
