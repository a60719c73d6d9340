// The record line: its fields, how outside text is kept from breaking it,
// and the one write that appends it.
#include "record/run_record.h"
#include "version.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sernum/sernum.h"
#include "tests/support/temp_folder.h"

namespace {

TEST(RecordField, OutsideTextCannotBreakTheLine) {
  const struct {
    std::string text;
    const char* field;
  } rows[] = {
      {"a.bix", "a.bix"},
      {"with space.bix", "with space.bix"},
      {"tab\there", "tab\\there"},
      {"two\nlines\r", "two\\nlines\\r"},
      {"back\\slash", "back\\\\slash"},
      {std::string("nul\0bell\a", 9), "nul\\x00bell\\x07"},
      {"\x1b[31mred\x7f", "\\x1B[31mred\\x7F"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},  // bytes of a UTF-8 name stay as they are
      {"\xe2\x82\xac \xf0\x9f\x98\x80", "\xe2\x82\xac \xf0\x9f\x98\x80"},
      // Bytes that are not UTF-8: each one escaped, the line stays UTF-8.
      {"caf\xe9.bix", "caf\\xE9.bix"},
      {"\xc3", "\\xC3"},                             // cut short
      {"\xc0\xaf", "\\xC0\\xAF"},                    // an overlong '/'
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // beyond U+10FFFF
      {"\xff\xfe", "\\xFF\\xFE"},
      // What line readers take for a line end: NEL, the line and paragraph separators.
      {"a\xc2\x85"
       "b\xe2\x80\xa8"
       "c\xe2\x80\xa9"
       "d",
       "a\\u0085b\\u2028c\\u2029d"},
      {"\xc2\x9b"
       "31m",
       "\\u009B31m"},
      {"%s%n", "%s%n"},
      {"", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(record_field(row.text), row.field) << row.field;
}

TEST(RecordLine, FieldsInTheirOrder) {
  // The version the build gives, as the package carries it.
  const std::string version = project_version();
  ASSERT_FALSE(version.empty());
  RunRecord record;
  record.port = "1-4.2";
  record.connected = true;
  record.first_serial = u"SIM\t1\u00e9";
  record.ram = {"a.bix", 1500, "aa", true, 0x100};
  record.eeprom = {"b\niic.iic", 700, "bb", true, -1};
  record.backup = "SIM_1-4.2_20261222T093000Z.iic";
  record.stage = 7;
  record.station = 7.5;
  SERNUM serial = {};
  serial.compose("1234", "X");
  // A success names no stage.
  EXPECT_EQ(record_line(record, serial, "2026-12-22T09:30:00.125Z", "success", 0),
            "2026-12-22T09:30:00.125Z\t1-4.2\tSIM\\t1\\u00E9\t1234 X\t0x100\tnone\t"
            "a.bix\t1500\taa\tb\\niic.iic\t700\tbb\tsuccess\t0\tusb\tSIM_1-4.2_20261222T093000Z.iic\t\t7.5\t"
            "remaster\t" +
                version + "\n");
  EXPECT_EQ(record_line(record, serial, "T", "*** ERROR: EEPROM verification failed! ***", 1),
            "T\t1-4.2\tSIM\\t1\\u00E9\t1234 X\t0x100\tnone\t"
            "a.bix\t1500\taa\tb\\niic.iic\t700\tbb\t*** ERROR: EEPROM verification failed! ***\t1\tusb\t"
            "SIM_1-4.2_20261222T093000Z.iic\t7\t7.5\tremaster\t" +
                version + "\n");

  // A run that ended before the board and the images: their fields are empty.
  EXPECT_EQ(record_line(RunRecord{}, SERNUM{}, "T", "Error: station.txt not found", 1),
            "T\t\t\t\t\t\t\t\t\t\t\t\tError: station.txt not found\t1\tusb\t\t0\t\tremaster\t" + version + "\n");
  // The serial was made, but no image carries it: none was stamped.
  RunRecord unstamped;
  unstamped.ram = {"a.bix", 1500, "aa", true, -1};
  EXPECT_EQ(record_line(unstamped, serial, "T", "Not found", 1),
            "T\t\t\t\tnone\t\ta.bix\t1500\taa\t\t\t\tNot found\t1\tusb\t\t0\t\tremaster\t" + version + "\n");
  EXPECT_EQ(record_line(RunRecord{}, serial, "T", "Not found", 1),
            "T\t\t\t\t\t\t\t\t\t\t\t\tNot found\t1\tusb\t\t0\t\tremaster\t" + version + "\n");
  // On the simulated board, the line says that no board was touched.
  RunRecord simulated;
  simulated.simulated = true;
  EXPECT_EQ(record_line(simulated, serial, "T", "Not found", 1),
            "T\t\t\t\t\t\t\t\t\t\t\t\tNot found\t1\tsimulated\t\t0\t\tremaster\t" + version + "\n");
  // vellamor-board's write: its operation, the RAM image stamped with the
  // board's own serial, the EEPROM image written as it is.
  RunRecord write;
  write.operation = "write";
  write.ram = {"a.bix", 1500, "aa", true, 0x100};
  write.eeprom = {"kept.iic", 8192, "cc", false, -1};
  EXPECT_EQ(
      record_line(write, serial, "T", "success", 0),
      "T\t\t\t1234 X\t0x100\t\ta.bix\t1500\taa\tkept.iic\t8192\tcc\tsuccess\t0\tusb\t\t\t\twrite\t" + version + "\n");
}

TEST(RecordOutcome, TheWholeMessageWithoutItsOpeningAndClosingLineEnds) {
  const struct {
    std::string message;
    std::string outcome;
  } rows[] = {
      {"Not found\n", "Not found"},
      {"\n\n*** ERROR: EEPROM verification failed! ***\a\n", "*** ERROR: EEPROM verification failed! ***"},
      {"\nLoading new EEPROM image from two\nlines.iic ... Couldn't open file\n",
       "Loading new EEPROM image from two\nlines.iic ... Couldn't open file"},
      {"Couldn't write b.iic to EEPROM", "Couldn't write b.iic to EEPROM"},
      {std::string(5000, 'x') + "\n", std::string(5000, 'x')},
      {"\n\n", ""},
      {"", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(record_outcome(row.message), row.outcome) << row.outcome.substr(0, 60);
}

TEST(AppendRecord, AppendsWholeLinesAndSaysWhyNot) {
  TempFolder folder("record");
  const std::string path = folder.file("record.tsv");
  std::string error;
  ASSERT_TRUE(append_record(path.c_str(), "one\n", error)) << error;
  ASSERT_TRUE(append_record(path.c_str(), "two\n", error)) << error;
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  EXPECT_EQ(all.str(), "one\ntwo\n");
  std::filesystem::remove(path);

  EXPECT_FALSE(append_record("/nonexistent-folder/record.tsv", "x\n", error));
  EXPECT_EQ(error, "No such file or directory");
  error.clear();
  // A FIFO that nobody reads would hold the run at its open for ever.
  const std::string fifo = path + ".fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(append_record(fifo.c_str(), "x\n", error));
  EXPECT_EQ(error, "a FIFO that no program reads");
  // One that a program reads gets the line.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  error.clear();
  EXPECT_TRUE(append_record(fifo.c_str(), "read\n", error)) << error;
  char got[16] = {};
  EXPECT_EQ(::read(reader, got, sizeof got - 1), 5);
  EXPECT_STREQ(got, "read\n");
  ::close(reader);
  std::filesystem::remove(fifo);
  // A device is no record: its open could wait, or its writes go nowhere.
  EXPECT_FALSE(append_record("/dev/full", "x\n", error));
  EXPECT_EQ(error, "not a regular file");
}

// Lines the record reads back for a /ser= serial stamped before: the last
// success that shows it, made by record_line itself.
TEST(FindStamped, TheLastSuccessWithThatSerial) {
  TempFolder folder("record");
  RunRecord stamped;
  stamped.ram = {"a.bix", 1500, "aa", true, 0x100};
  auto line = [&](const char* text, const std::string& port, const std::string& utc, const std::string& outcome,
                  int status) {
    SERNUM serial = {};
    serial.compose(text, nullptr);
    stamped.port = port;
    return record_line(stamped, serial, utc, outcome, status);
  };
  const std::string failed = line("1234", "1-5", "T0", "Couldn't write b.iic to EEPROM", 1);
  const std::string other = line("12345", "1-6", "T1", "success", 0);
  const std::string first = line("1234", "1-1", "T2", "success", 0);
  std::string last = line("1234", "1-2", "T3", "success", 0);
  last.insert(last.size() - 1, "\r");  // a line another system ended with CR LF
  const std::string tab = line("12\t34", "1-3", "T4", "success", 0);
  stamped.simulated = true;
  const std::string dry_run = line("1234", "1-8", "T6", "success", 0);
  stamped.simulated = false;
  // A write of vellamor-board's, its RAM image stamped with the board's own
  // serial, later than all: no remaster, and no serial stamped.
  stamped.operation = "write";
  const std::string written = line("1234", "1-4", "T8", "success", 0);
  stamped.operation = "remaster";
  // A line of the fourteen fields before the board's: a real board's.
  const std::string older = "T7\t1-9\t\t5678\t0x100\t\ta.bix\t1500\taa\t\t\t\tsuccess\t0\n";
  folder.write("record.tsv",
               "short\tline\n" + failed + other + first + last + tab + "T5\t1-7\t\t1234\n" + dry_run + older + written);

  StampedBefore found;
  std::string error;
  EXPECT_TRUE(find_stamped(folder.file("record.tsv"), u"1234", false, found, error));
  EXPECT_EQ(found.time, "T3");
  EXPECT_EQ(found.port, "1-2");
  EXPECT_EQ(error, "");
  // A dry run's lines for a dry run, a real board's for a real one.
  EXPECT_TRUE(find_stamped(folder.file("record.tsv"), u"1234", true, found, error));
  EXPECT_EQ(found.time, "T6");
  EXPECT_TRUE(find_stamped(folder.file("record.tsv"), u"5678", false, found, error));
  EXPECT_EQ(found.port, "1-9");
  EXPECT_FALSE(find_stamped(folder.file("record.tsv"), u"5678", true, found, error));
  // The serial as the line escapes it, not the field's text.
  EXPECT_TRUE(find_stamped(folder.file("record.tsv"), u"12\t34", false, found, error));
  EXPECT_EQ(found.port, "1-3");
  for (const std::u16string& none : {std::u16string(u"123"), std::u16string(u"12\\t34"), std::u16string()})
    EXPECT_FALSE(find_stamped(folder.file("record.tsv"), none, false, found, error));
  EXPECT_EQ(error, "");

  // No record yet, or one that keeps no lines, is no serial stamped; one
  // that cannot be read says why.
  EXPECT_FALSE(find_stamped(folder.file("none.tsv"), u"1234", false, found, error));
  const std::string fifo = folder.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(find_stamped(fifo, u"1234", false, found, error));
  EXPECT_FALSE(find_stamped(folder.path(), u"1234", false, found, error));
  EXPECT_EQ(error, "");
  std::filesystem::create_symlink("loop", folder.file("loop"));
  EXPECT_FALSE(find_stamped(folder.file("loop"), u"1234", false, found, error));
  EXPECT_EQ(error, std::strerror(ELOOP));
}

TEST(UtcNow, Iso8601ToTheMillisecond) {
  const std::string t = utc_now_text();
  ASSERT_EQ(t.size(), 24u) << t;
  for (std::size_t i : {4u, 7u}) EXPECT_EQ(t[i], '-') << t;
  EXPECT_EQ(t[10], 'T');
  for (std::size_t i : {13u, 16u}) EXPECT_EQ(t[i], ':') << t;
  EXPECT_EQ(t[19], '.');
  EXPECT_EQ(t[23], 'Z');
  EXPECT_GE(t.substr(0, 4), "2024");
}

}  // namespace
