// The station's parts without a run: the configuration's rules, who may
// own what the station uses, the words of a record line's result, the
// journal entry of a line, and the view's counts at a line's scale.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <tuple>
#include <vector>

#include "childruns/child_run.h"
#include "childruns/run_result.h"
#include "files/file_trust.h"
#include "journal/journal.h"
#include "linepage/view_page.h"
#include "lineview/line_view.h"
#include "tests/support/temp_folder.h"
#include "vellamor-station/configuration.h"
#include "vellamor-station/station_files.h"

namespace {

using station::Configuration;

const std::string good = "ram_image=/s/a.bix\neeprom_image=/s/a.iic\nstation_folder=/s\nrecord=/log/record.tsv\n";

struct ConfigRow {
  const char* name;
  std::string text;      // after the four good lines
  const char* expected;  // the first fault; empty: none
};

TEST(StationConfiguration, EachByteTheRulesRefuseIsAFaultOfItsLine) {
  const ConfigRow rows[] = {
      {"nul_in_value", std::string("VELLAMOR_SIM=wait=0\0,boards=2\n", 31),
       "c:5: VELLAMOR_SIM: a control character in the value"},
      {"nul_in_key", std::string("VELLAMOR_\0SIM=wait=0\n", 21),
       "c:5: VELLAMOR_?SIM is not passed on to the runs (only VELLAMOR_BOARD VELLAMOR_RECONNECT VELLAMOR_SIM)"},
      {"escape", "VELLAMOR_SIM=wait=0\x1b[2J\n", "c:5: VELLAMOR_SIM: a control character in the value"},
      {"delete", "backup=/x\x7f\n", "c:5: backup: a control character in the value"},
      {"mark_inside", "\xef\xbb\xbfrescue_ports=1-1\n", "c:5: unknown key \"<byte-order mark>rescue_ports\""},
      {"comment_after_tab", "VELLAMOR_RECONNECT=poll\t#x\n",
       "c:5: VELLAMOR_RECONNECT: a \"#\" after a blank in the value: a comment has a line of its own"},
      {"hash_in_word", "backup=/fw#2\n", ""},
      {"pin_upper_case", "ram_image_sha256=" + std::string(64, 'A') + "\n", ""},
      {"crlf", "VELLAMOR_RECONNECT=poll\r\n", ""},
      {"rescue_port", "rescue_ports=1-1 01-2\n", "c:5: rescue_ports: \"01-2\" is no USB port name such as 1-4.2"},
  };
  for (const ConfigRow& row : rows) {
    SCOPED_TRACE(row.name);
    Configuration config;
    const std::vector<std::string> faults = station::read_configuration(good + row.text, "c", config);
    EXPECT_EQ(faults.empty() ? "" : faults[0], row.expected);
  }
  Configuration config;
  ASSERT_TRUE(
      station::read_configuration(good + "ram_image_sha256=" + std::string(64, 'A') + "\n", "c", config).empty());
  EXPECT_EQ(config.ram_image_sha256, std::string(64, 'a'));
  // A byte-order mark at the start is no part of the first key.
  EXPECT_TRUE(station::read_configuration("\xef\xbb\xbf" + good, "c", config).empty());
}

struct TrustRow {
  const char* name;
  mode_t file_mode;
  mode_t folder_mode;
  bool link;
  const char* expected;  // after the path; empty: trusted
};

// The PATH as a shell reads it: an empty entry is the current folder, and
// what is not an executable regular file is passed over.
TEST(CommandOnPath, TheFirstExecutableFileInThePathsFoldersOrTheCurrentOne) {
  TempFolder tmp;
  for (const char* folder : {"/plain", "/dir", "/exec", "/here"})
    ASSERT_EQ(::mkdir((tmp.path() + folder).c_str(), 0700), 0);
  tmp.write("plain/tool", std::string("#!/bin/sh\n"));
  ASSERT_EQ(::mkdir(tmp.file("dir/tool").c_str(), 0700), 0);
  tmp.write("exec/tool", std::string("#!/bin/sh\n"));
  tmp.write("here/tool", std::string("#!/bin/sh\n"));
  ASSERT_EQ(::chmod(tmp.file("exec/tool").c_str(), 0700), 0);
  ASSERT_EQ(::chmod(tmp.file("here/tool").c_str(), 0700), 0);
  const char* saved = std::getenv("PATH");
  const std::string old_path = saved != nullptr ? saved : "";
  char old_folder[4096];
  ASSERT_NE(::getcwd(old_folder, sizeof old_folder), nullptr);
  ASSERT_EQ(::chdir(tmp.file("here").c_str()), 0);
  const std::string p = tmp.path();
  const std::vector<std::pair<std::string, std::string>> rows = {
      {p + "/plain:" + p + "/dir:" + p + "/exec", p + "/exec/tool"},
      {p + "/plain::" + p + "/exec", "./tool"},
      {p + "/plain:", "./tool"},
      {":" + p + "/exec", "./tool"},
      {p + "/plain:" + p + "/dir", ""},
      {"", ""},
  };
  for (const auto& [path, expected] : rows) {
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(station::command_on_path("tool"), expected) << path;
  }
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_EQ(::chdir(old_folder), 0);
}

TEST(FileTrust, AFileAndItsFoldersMayBeChangedByItsOwnerAlone) {
  const TrustRow rows[] = {
      {"own", 0644, 0755, false, ""},
      {"group_writable", 0664, 0755, false, "may be changed by others than its owner (mode 664)"},
      {"folder_group_setgid", 0644, 02775, false, "is in FOLDER, which others may change (mode 2775)"},
      {"folder_sticky", 0644, 01777, false, "is in FOLDER, which others may change (mode 1777)"},
      {"link", 0644, 0755, true, "is a symbolic link: name the file itself"},
  };
  for (const TrustRow& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder top;
    const std::string folder = top.file("f");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string file = folder + "/x";
    {
      FILE* f = std::fopen((folder + "/real").c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fclose(f);
    }
    ::chmod((folder + "/real").c_str(), row.file_mode);
    if (row.link)
      ASSERT_EQ(::symlink("real", file.c_str()), 0);
    else
      ASSERT_EQ(::rename((folder + "/real").c_str(), file.c_str()), 0);
    ::chmod(folder.c_str(), row.folder_mode);
    std::string expected = row.expected;
    if (const std::size_t at = expected.find("FOLDER"); at != std::string::npos)
      expected.replace(at, 6, trust::folder_of(file));
    const std::string why = trust::untrusted(file, trust::Kind::file, {::geteuid(), "test"});
    // The test's own temporary folder may be in one that others may change.
    if (why.find(trust::folder_of(file)) == std::string::npos && why.starts_with("is in "))
      GTEST_SKIP() << "the temporary folder is in a folder others may change: " << why;
    EXPECT_EQ(why, expected);
    ::chmod(folder.c_str(), 0700);
  }
}

TEST(FileTrust, AFolderAboveThatOthersMayWriteCountsOnlyWhenNotSticky) {
  TempFolder top;
  const std::string upper = top.file("up"), folder = upper + "/f", file = folder + "/x";
  ASSERT_EQ(::mkdir(upper.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  std::fclose(std::fopen(file.c_str(), "w"));
  ::chmod(file.c_str(), 0644);
  const trust::Owners owners{::geteuid(), "test"};
  ::chmod(upper.c_str(), 01777);
  const std::string sticky = trust::untrusted(file, trust::Kind::file, owners);
  if (sticky.starts_with("is in ") && sticky.find(upper) == std::string::npos)
    GTEST_SKIP() << "the temporary folder is in a folder others may change: " << sticky;
  EXPECT_EQ(sticky, "");
  ::chmod(upper.c_str(), 0777);
  EXPECT_EQ(trust::untrusted(file, trust::Kind::file, owners),
            "is in " + upper + ", which others may change (mode 777)");
  EXPECT_EQ(trust::untrusted(folder, trust::Kind::file, owners), "is a directory, not a regular file");
  EXPECT_EQ(trust::untrusted(file, trust::Kind::folder, owners), "is a regular file, not a folder");
  EXPECT_EQ(trust::untrusted(folder + "/none", trust::Kind::file, owners), "");
  ::chmod(upper.c_str(), 0700);
}

// A field of a record line by its name, which record_field_at places as the
// test compiles: a name not in the list does not compile.
struct FieldValue {
  struct Field {
    consteval Field(const char* name) : at(record_field_at(name)) {}
    std::size_t at;
  } field;
  std::string value;
};

// A record line of these fields, the others empty.
std::string line_of(const std::vector<FieldValue>& fields) {
  std::vector<std::string> f(record_field_count);
  for (const FieldValue& v : fields) f[v.field.at] = v.value;
  std::string line;
  for (std::size_t i = 0; i < f.size(); ++i) line += (i ? "\t" : "") + f[i];
  return line;
}

struct ResultRow {
  std::string line;
  const char* told;
  int priority;
  station::Outcome outcome;
};

TEST(RunResult, OneReadingOfALineForTheStationTheViewAndTheBatch) {
  using station::Outcome;
  const ResultRow rows[] = {
      {line_of({{"port", "1-4.2"},
                {"serial", "5"},
                {"ram_stamp", "0x1"},
                {"eeprom_stamp", "0x2"},
                {"status", "0"},
                {"board", "usb"}}),
       "board at 1-4.2, serial 5: success", 5, Outcome::success},
      {line_of({{"port", "1-1"},
                {"serial", "5"},
                {"ram_stamp", "none"},
                {"eeprom_stamp", "0x2"},
                {"status", "0"},
                {"board", "simulated"},
                {"backup", "k.iic"}}),
       "board at 1-1, serial 5: success on the simulated board, RAM image unstamped; the EEPROM as it was is kept as "
       "k.iic",
       4, Outcome::unstamped},
      {line_of({{"port", "1-1"}, {"outcome", "Not found"}, {"status", "1"}}),
       "board at 1-1, serial -: failed (status 1): Not found", 3, Outcome::failed},
      {line_of({{"port", "1-1"}, {"outcome", "x"}, {"status", ""}}), "board at 1-1, serial -: failed (status ?): x", 3,
       Outcome::failed},
      {line_of({{"port", "2-2"}, {"serial", "5"}, {"status", "0"}, {"operation", "write"}}),
       "board at 2-2, serial 5: no remaster: write with vellamor-board, done", 5, Outcome::no_remaster},
      {line_of({{"port", "2-2"}, {"status", "1"}, {"outcome", "EEPROM write failure"}, {"operation", "write"}}),
       "board at 2-2, serial -: no remaster: write with vellamor-board, failed (status 1): EEPROM write failure", 3,
       Outcome::no_remaster},
  };
  for (const ResultRow& row : rows) {
    SCOPED_TRACE(row.told);
    // As another system's editor leaves a line; the fields are views of it.
    const std::string crlf = row.line + "\r\n";
    const RecordFields f = fields_of_line(crlf);
    EXPECT_EQ(station::told_line(f), row.told);
    EXPECT_EQ(station::result_priority(f), row.priority);
    EXPECT_EQ(station::outcome_of(f), row.outcome);
  }
}

TEST(JournalEntry, ARecordLineFieldForFieldBesideItsLine) {
  const std::string line = line_of(
      {{"time", "T"}, {"port", "1-4.2"}, {"serial", "5"}, {"status", "0"}, {"station", "7"}, {"version", "0.1.0"}});
  const std::vector<std::string> entry =
      station::board_entry(fields_of_line(line), "board at 1-4.2, serial 5: success", 5, "1-4.2", 42);
  const std::vector<std::string> expected{"MESSAGE=board at 1-4.2, serial 5: success",
                                          "PRIORITY=5",
                                          "MESSAGE_ID=e59cb79a237d41869d2659becb44a09b",
                                          "SYSLOG_IDENTIFIER=vellamor@1-4.2",
                                          "VELLAMOR_TIME=T",
                                          "VELLAMOR_PORT=1-4.2",
                                          "VELLAMOR_SERIAL=5",
                                          "VELLAMOR_STATUS=0",
                                          "VELLAMOR_STATION=7",
                                          "VELLAMOR_VERSION=0.1.0",
                                          "OBJECT_PID=42"};
  EXPECT_EQ(entry, expected);
}

TEST(LineView, ASerialOnTwoBoardsIsFoundAmongManyInFixedMemory) {
  station::LineTally tally(false);
  std::vector<std::string> lines;
  // 200,000 boards, each its own serial, and one serial stamped twice.
  for (int i = 0; i < 200000; ++i)
    lines.push_back(line_of({{"time", "2026-12-22T09:00:00.000Z"},
                             {"port", "1-" + std::to_string(i % 4 + 1)},
                             {"first_serial", "SIM"},
                             {"serial", std::to_string(i + 1000000)},
                             {"status", "0"},
                             {"station", "7"}}));
  lines.push_back(line_of({{"time", "2026-12-22T10:00:00.000Z"},
                           {"port", "1-9"},
                           {"first_serial", "SIM"},
                           {"serial", "1000005"},
                           {"status", "0"},
                           {"station", "7"}}));
  for (const std::string& l : lines) tally.add(fields_of_line(l));
  // The filter lets through the serial stamped twice, and few others.
  EXPECT_EQ(tally.second_look().count("1000005"), 1u);
  EXPECT_LT(tally.second_look().size(), 20u);
  for (const std::string& l : lines) tally.again(fields_of_line(l));
  const station::LineCounts counts = tally.counts();
  ASSERT_EQ(counts.twice.size(), 1u);
  EXPECT_EQ(counts.twice[0],
            "serial 1000005 is stamped on 2 boards: port 1-2 at 2026-12-22T09:00:00.000Z; port 1-9 at "
            "2026-12-22T10:00:00.000Z");
  ASSERT_EQ(counts.stations.size(), 1u);
  EXPECT_EQ(counts.stations[0].runs, 200001);
  EXPECT_EQ(counts.stations[0].first_serial, "1000000");
  EXPECT_EQ(counts.stations[0].last_serial, "1199999");
  // A row per port and per hour, not per line.
  EXPECT_EQ(counts.last.size(), 5u);
  EXPECT_EQ(counts.hours.size(), 2u);
}

TEST(StationFiles, AMissingFolderOfThePackageIsMadeByItsTmpfilesLine) {
  EXPECT_EQ(station::missing_folder_hint("/var/lib/vellamor/eeproms"),
            ": systemd-tmpfiles --create vellamor.conf makes it, as root");
  EXPECT_EQ(station::missing_folder_hint("/srv/kept"),
            ": make it, a folder of root's that only root may write (mkdir -p /srv/kept)");
}

}  // namespace

namespace {

RecordFields fields(const std::string& time, const std::string& status, const std::string& station,
                    const std::string& ram = "r1") {
  static std::deque<std::string> kept;  // the lines the fields point into, never moved
  kept.push_back(line_of({{"time", time},
                          {"port", "1-1"},
                          {"serial", status == "0" ? time : ""},
                          {"ram_sha256", ram},
                          {"eeprom_sha256", "e1"},
                          {"status", status},
                          {"station", station}}));
  return fields_of_line(kept.back());
}

}  // namespace

TEST(LineView, TheLastHourIsTheHourUpToTheLinesLatestRunInAnyOrder) {
  station::LineTally tally(false);
  // Station 3: two of four in the last hour; an older run, given after
  // newer ones, and one at the hour's edge, outside it; a time that is
  // none counts for the views but not for the hour.
  for (const auto& [time, status, st] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"2026-12-22T09:10:00.000Z", "0", "3"},
           {"2026-12-22T10:09:59.000Z", "1", "3"},
           {"2026-12-22T09:09:00.000Z", "0", "3"},  // the hour's edge: 60 minutes before the latest
           {"2026-12-22T10:09:00.000Z", "0", "4"},
           {"2026-12-22T09:30:00.000Z", "1", "3"},
           {"bad", "0", "3"},
           {"2026-12-22T08:00:00.000Z", "1", "4"}})
    tally.add(fields(time, status, st));
  station::LineCounts counts = tally.counts();
  ASSERT_EQ(counts.stations.size(), 2u);
  EXPECT_EQ(counts.latest, "2026-12-22T10:09:59.000Z");
  EXPECT_EQ(counts.stations[0].runs, 5);
  EXPECT_EQ(counts.stations[0].last_hour_runs, 3);
  EXPECT_EQ(counts.stations[0].last_hour_remastered, 1);
  EXPECT_EQ(counts.stations[1].last_hour_runs, 1);
  station::mark_low_yield(counts, 50);
  EXPECT_TRUE(counts.stations[0].low_yield);
  EXPECT_FALSE(counts.stations[1].low_yield);
  ASSERT_EQ(counts.low.size(), 1u);
  EXPECT_EQ(counts.low[0],
            "station 3: yield 33.3% in the last hour (1 of 3 runs up to 2026-12-22T10:09:59.000Z), below the "
            "threshold of 50%");
}

TEST(LineView, RunsAreCountedByImagePairAtEachStation) {
  station::LineTally tally(false);
  tally.add(fields("2026-12-22T09:00:00.000Z", "0", "3", "r1"));
  tally.add(fields("2026-12-22T09:01:00.000Z", "1", "3", "r2"));
  tally.add(fields("2026-12-22T09:02:00.000Z", "0", "3", "r1"));
  tally.add(fields("2026-12-22T09:03:00.000Z", "1", "3", ""));
  tally.add(fields("2026-12-22T09:04:00.000Z", "0", "1", "r1"));
  const station::LineCounts counts = tally.counts();
  std::vector<std::string> rows;
  for (const station::ImageRow& g : counts.images)
    rows.push_back(counts.stations[g.station].station + " " + g.ram_sha256 + "/" + g.eeprom_sha256 + " " +
                   std::to_string(g.runs) + " " + std::to_string(g.remastered) + " " + std::to_string(g.failed));
  EXPECT_EQ(rows, (std::vector<std::string>{"1 r1/e1 1 1 0", "3 r1/e1 2 2 0", "3 r2/e1 1 0 1", "3 -/e1 1 0 1"}));
}

// A record's time as seconds since 1970, as far as it goes; a day past the
// month's end and a leap second count on into the next.
TEST(LineView, ARecordsTimeIsItsSecondsSince1970) {
  const std::vector<std::pair<std::string, long long>> good = {
      {"1970-01-01T00", 0},
      {"1969-12-31T23:59:59Z", -1},
      {"2024-02-29T12:30", 1709209800},
      {"2024-02-30T12:30", 1709209800 + 86400},
      {"2026-12-22T09:10:58.125Z", 1797930658},
      {"2026-12-22T09:10:60Z", 1797930660},
      {"9999-12-31T23:59:59Z", 253402300799},
  };
  for (const auto& [time, expected] : good) {
    long long seconds = 7;
    EXPECT_TRUE(station::utc_seconds(time, seconds)) << time;
    EXPECT_EQ(seconds, expected) << time;
  }
  for (const char* bad :
       {"2026-13-01T00", "2026-12-32T00", "2026-12-22T24", "2026-12-22 09", "2026-12-22T09:61", "-"}) {
    long long seconds = 7;
    EXPECT_FALSE(station::utc_seconds(bad, seconds)) << bad;
  }
}

// A port's last run is failed by its outcome, whatever its result text
// holds: a kept EEPROM's name is no verdict.
TEST(LineView, APortsLastRunIsFailedByItsOutcome) {
  station::LineTally tally(false);
  const std::vector<std::pair<std::vector<FieldValue>, bool>> rows = {
      {{{"port", "1-1"}, {"status", "1"}, {"outcome", "Not found"}}, true},
      {{{"port", "1-2"}, {"status", "0"}, {"ram_stamp", "0x10"}, {"eeprom_stamp", "0x20"}}, false},
      {{{"port", "1-3"}, {"status", "0"}, {"backup", "a, failed"}}, false},
      {{{"port", "1-4"}, {"status", "1"}, {"operation", "write"}}, true},
      {{{"port", "1-5"}, {"status", "0"}, {"operation", "write"}}, false},
  };
  std::deque<std::string> lines;
  for (const auto& [f, failed] : rows) {
    lines.push_back(line_of(f));
    tally.add(fields_of_line(lines.back()));
  }
  const station::LineCounts counts = tally.counts();
  ASSERT_EQ(counts.last.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(counts.last[i].failed, rows[i].second) << counts.last[i].port << ": " << counts.last[i].result;
}

TEST(LinePage, TextIsEscapedAndEachIllFormedSequenceIsOneReplacement) {
  const std::pair<std::string, std::string> rows[] = {
      {"<script>&\"'", "&lt;script&gt;&amp;&quot;&#39;"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      // A sequence broken off is one U+FFFD, and the byte that broke it is
      // read again; a lead byte that no sequence has is one too.
      {"\xff\xfe", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xc3(", "\xef\xbf\xbd("},
      {"\xe2\x82", "\xef\xbf\xbd"},
      {"\xf0\x9f\x98<", "\xef\xbf\xbd&lt;"},
      {"\xe0\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // overlong: E0 wants A0 to BF next
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(station::html_text(in), out) << in;
}

TEST(StationConfiguration, AYieldThresholdIsAPercentageAndTheViewNeedsNoOtherKey) {
  const std::pair<const char*, double> good_values[] = {{"95", 95}, {"99.5", 99.5}, {"0", 0}, {"100", 100}};
  for (const auto& [text, value] : good_values) {
    Configuration config;
    EXPECT_TRUE(station::read_configuration(std::string("yield_threshold=") + text + "\n", "c", config, true).empty());
    EXPECT_DOUBLE_EQ(config.yield_threshold, value) << text;
  }
  for (const char* text : {"101", "-1", "9x", ".5", "5.", "1.2.3", "95%"}) {
    Configuration config;
    const std::vector<std::string> faults =
        station::read_configuration(std::string("yield_threshold=") + text + "\n", "c", config, true);
    ASSERT_EQ(faults.size(), 1u) << text;
    EXPECT_EQ(faults[0], "c:1: yield_threshold: \"" + std::string(text) +
                             "\" is no percentage (a number from 0 to 100, such as 95)");
  }
  // A station's configuration still needs its keys.
  Configuration config;
  EXPECT_EQ(station::read_configuration("yield_threshold=95\n", "c", config).size(), 4u);
}
