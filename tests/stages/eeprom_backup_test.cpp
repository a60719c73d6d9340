// The backup's file name: one plain name whatever the board's serial says.
#include "stages/eeprom_backup.h"

#include <gtest/gtest.h>

namespace {

TEST(BackupName, SerialPortAndTimeInOnePlainName) {
  std::tm utc{};
  utc.tm_year = 2026 - 1900;
  utc.tm_mon = 11;
  utc.tm_mday = 25;
  utc.tm_hour = 22;
  utc.tm_min = 3;
  utc.tm_sec = 9;
  const struct {
    std::u16string serial;
    std::string port;
    const char* name;
  } cases[] = {
      {u"SIM00001", "1-4.2", "SIM00001_1-4.2_20261225T220309Z.iic"},
      {u"429799.005330", "3-1", "429799.005330_3-1_20261225T220309Z.iic"},
      {u"", "", "noserial_noport_20261225T220309Z.iic"},
      // No folder, no hidden file, nothing a shell takes for an option.
      {u"../x", "1-1", "_._x_1-1_20261225T220309Z.iic"},
      {u"-rf", "1-1", "_rf_1-1_20261225T220309Z.iic"},
      {u"a b\t\\c*?\u00E9\u0416", "1-1", "a_b__c_____1-1_20261225T220309Z.iic"},
      {u"1234567890123456789012345678901234567890", "1-1", "12345678901234567890123456789012_1-1_20261225T220309Z.iic"},
  };
  for (const auto& c : cases) EXPECT_EQ(backup_name(c.serial, c.port, utc), c.name);
}

}  // namespace
