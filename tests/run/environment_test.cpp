// Every environment setting: unset, valid, and each kind of bad value with
// the one line the command shows for it.
#include "run/environment.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

struct Row {
  const char* name;
  std::map<std::string, std::string> variables;
  const char* error;  // the line for a bad value; null when the settings are read
};

std::ostream& operator<<(std::ostream& os, const Row& row) { return os << row.name; }

class Settings : public testing::TestWithParam<Row> {
 protected:
  bool read(Environment& environment, std::string& error) {
    const auto& variables = GetParam().variables;
    return read_environment(
        [&](const char* name) {
          auto v = variables.find(name);
          return v == variables.end() ? static_cast<const char*>(nullptr) : v->second.c_str();
        },
        environment, error);
  }
};

TEST_P(Settings, ReadOnceWithTheirErrors) {
  const Row& row = GetParam();
  Environment environment;
  environment.port = "untouched";
  std::string error;
  const bool read_well = read(environment, error);
  if (row.error != nullptr) {
    EXPECT_FALSE(read_well);
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(environment.port, "untouched") << "a bad value leaves the settings as they were";
  } else {
    EXPECT_TRUE(read_well) << error;
  }
}

const Row rows[] = {
    {"NoneSet", {}, nullptr},
    {"AllEmpty",
     {{"VELLAMOR_RECORD", ""},
      {"VELLAMOR_PORT", ""},
      {"VELLAMOR_LOCK_DIR", ""},
      {"VELLAMOR_BOARD", ""},
      {"VELLAMOR_SIM", ""},
      {"VELLAMOR_SIM_DIR", ""},
      {"VELLAMOR_RECONNECT", ""},
      {"VELLAMOR_SERIAL", ""},
      {"VELLAMOR_FINISHED", ""},
      {"VELLAMOR_BACKUP", ""},
      {"VELLAMOR_BARE_CHIP", ""}},
     nullptr},
    {"PortNotAName", {{"VELLAMOR_PORT", "7-q9"}}, "VELLAMOR_PORT: \"7-q9\" is no USB port name such as 1-4.2"},
    {"PortBusTooHigh", {{"VELLAMOR_PORT", "256-1"}}, "VELLAMOR_PORT: \"256-1\" is no USB port name such as 1-4.2"},
    {"PortWithAControl", {{"VELLAMOR_PORT", "1-1\n"}}, "VELLAMOR_PORT: \"1-1?\" is no USB port name such as 1-4.2"},
    {"BoardUnknown", {{"VELLAMOR_BOARD", "simulated"}}, "VELLAMOR_BOARD: \"simulated\" is neither \"sim\" nor \"usb\""},
    {"BoardInCapitals", {{"VELLAMOR_BOARD", "SIM"}}, "VELLAMOR_BOARD: \"SIM\" is neither \"sim\" nor \"usb\""},
    {"SimUnknownKey",
     {{"VELLAMOR_BOARD", "sim"}, {"VELLAMOR_SIM", "colour=red"}},
     "VELLAMOR_SIM: unknown key \"colour\""},
    {"SimBadValue",
     {{"VELLAMOR_SIM", "boards=17"}},
     "VELLAMOR_SIM: bad value \"17\" for boards (a number from 0 to 16, decimal or 0x hexadecimal)"},
    {"SimNotKeyValue", {{"VELLAMOR_SIM", "wait"}}, "VELLAMOR_SIM: \"wait\" is not KEY=VALUE"},
    {"ReconnectUnknown",
     {{"VELLAMOR_RECONNECT", "fast"}},
     "VELLAMOR_RECONNECT: \"fast\" is neither \"wait\" nor \"poll\""},
    {"ReconnectWithAnEscape",
     {{"VELLAMOR_RECONNECT", "\x1b[2J"}},
     "VELLAMOR_RECONNECT: \"?[2J\" is neither \"wait\" nor \"poll\""},
    {"SerialUnknown", {{"VELLAMOR_SERIAL", "kept"}}, "VELLAMOR_SERIAL: \"kept\" is neither \"new\" nor \"keep\""},
    {"FinishedUnknown",
     {{"VELLAMOR_FINISHED", "skip"}},
     "VELLAMOR_FINISHED: \"skip\" is none of \"renew\", \"keep\" and \"refuse\""},
    {"KeptSerialsRenewed",
     {{"VELLAMOR_SERIAL", "keep"}, {"VELLAMOR_FINISHED", "renew"}},
     "VELLAMOR_FINISHED: \"renew\" cannot be, as VELLAMOR_SERIAL=keep keeps every board's serial"},
    {"BareChipUnknown",
     {{"VELLAMOR_PORT", "1-1"}, {"VELLAMOR_BARE_CHIP", "yes"}},
     "VELLAMOR_BARE_CHIP: \"yes\" is neither \"take\" nor \"refuse\""},
    {"BareChipTakenWithoutAPort",
     {{"VELLAMOR_BARE_CHIP", "take"}},
     "VELLAMOR_BARE_CHIP: \"take\" needs VELLAMOR_PORT: a bare chip is taken only at the port a run is pinned to"},
    {"BareChipRefusedWithoutAPort", {{"VELLAMOR_BARE_CHIP", "refuse"}}, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Environment, Settings, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

Environment read_from(const std::map<std::string, std::string>& variables) {
  Environment environment;
  std::string error;
  EXPECT_TRUE(read_environment(
      [&](const char* name) {
        auto v = variables.find(name);
        return v == variables.end() ? static_cast<const char*>(nullptr) : v->second.c_str();
      },
      environment, error))
      << error;
  return environment;
}

TEST(Environment, UnsetIsTheDefaultOfEach) {
  const Environment e = read_from({});
  EXPECT_EQ(e.record, "");
  EXPECT_EQ(e.port, "");
  EXPECT_EQ(e.lock_dir, "");
  EXPECT_EQ(e.board, BoardChoice::usb);
  EXPECT_EQ(e.sim.dir, "vellamor-sim");
  EXPECT_EQ(e.sim.settings.boards, 1);
  EXPECT_TRUE(e.sim.settings.wait);
  EXPECT_EQ(e.reconnect, Reconnect::wait);
  EXPECT_EQ(e.serial.source, SerialSource::made);
  EXPECT_EQ(e.serial.finished, FinishedBoard::renew);
  EXPECT_EQ(e.backup, "");
  EXPECT_EQ(e.bare_chip, BareChip::take);
}

TEST(Environment, WhatAFinishedBoardGets) {
  struct {
    std::map<std::string, std::string> variables;
    SerialSource source;
    FinishedBoard finished;
  } const cases[] = {
      {{{"VELLAMOR_FINISHED", "renew"}}, SerialSource::made, FinishedBoard::renew},
      {{{"VELLAMOR_FINISHED", "keep"}}, SerialSource::made, FinishedBoard::keep},
      {{{"VELLAMOR_FINISHED", "refuse"}}, SerialSource::made, FinishedBoard::refuse},
      {{{"VELLAMOR_SERIAL", "new"}}, SerialSource::made, FinishedBoard::renew},
      // Every board keeps its serial, a finished one too, unless it is refused.
      {{{"VELLAMOR_SERIAL", "keep"}}, SerialSource::kept, FinishedBoard::keep},
      {{{"VELLAMOR_SERIAL", "keep"}, {"VELLAMOR_FINISHED", "keep"}}, SerialSource::kept, FinishedBoard::keep},
      {{{"VELLAMOR_SERIAL", "keep"}, {"VELLAMOR_FINISHED", "refuse"}}, SerialSource::kept, FinishedBoard::refuse},
  };
  for (const auto& c : cases) {
    const Environment e = read_from(c.variables);
    EXPECT_EQ(e.serial.source, c.source);
    EXPECT_EQ(e.serial.finished, c.finished);
  }
}

TEST(Environment, ValuesAsGiven) {
  const Environment e = read_from({{"VELLAMOR_RECORD", "runs.tsv"},
                                   {"VELLAMOR_PORT", "255-1.2.3.4.5.6.7"},
                                   {"VELLAMOR_LOCK_DIR", "/var/lock/station 2"},
                                   {"VELLAMOR_BOARD", "sim"},
                                   {"VELLAMOR_SIM", "boards=3,wait=0"},
                                   {"VELLAMOR_SIM_DIR", "state"},
                                   {"VELLAMOR_RECONNECT", "poll"},
                                   {"VELLAMOR_BACKUP", "kept eeproms"},
                                   {"VELLAMOR_BARE_CHIP", "refuse"}});
  EXPECT_EQ(e.record, "runs.tsv");
  EXPECT_EQ(e.port, "255-1.2.3.4.5.6.7");
  EXPECT_EQ(e.lock_dir, "/var/lock/station 2");
  EXPECT_EQ(e.board, BoardChoice::sim);
  EXPECT_EQ(e.sim.settings.boards, 3);
  EXPECT_FALSE(e.sim.settings.wait);
  EXPECT_EQ(e.sim.dir, "state");
  EXPECT_EQ(e.reconnect, Reconnect::poll);
  EXPECT_EQ(read_from({{"VELLAMOR_BOARD", "usb"}, {"VELLAMOR_RECONNECT", "wait"}}).board, BoardChoice::usb);
  EXPECT_EQ(read_from({{"VELLAMOR_RECONNECT", "wait"}}).reconnect, Reconnect::wait);
  EXPECT_EQ(e.backup, "kept eeproms");
  EXPECT_EQ(e.bare_chip, BareChip::refuse);
}

}  // namespace
