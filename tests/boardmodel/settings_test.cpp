#include "boardmodel/settings.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

TEST(Settings, DefaultsForNoText) {
  for (const char* text : {static_cast<const char*>(nullptr), "", ","}) {
    Settings s;
    s.boards = 7;  // must be overwritten
    std::string error;
    ASSERT_TRUE(parse_settings(text, s, error));
    EXPECT_EQ(s.boards, 1);
    EXPECT_FALSE(s.start) << "the board boots as its EEPROM says";
    EXPECT_EQ(s.endpoints, 0);
    EXPECT_EQ(s.serial, "SIM00001");
    EXPECT_TRUE(s.iserial);
    EXPECT_TRUE(s.wait);
    EXPECT_EQ(s.after_load, AfterLoad::instrument);
    EXPECT_FALSE(s.ram_accept || s.eeprom_block || s.fail_write_at || s.fail_read_at || s.hang_read_at ||
                 s.unplug_write_at || s.unplug_at || s.kill_at || s.stuck_at);
    EXPECT_FALSE(s.stall_read);
    EXPECT_EQ(s.back_after, 0);
    EXPECT_EQ(s.ignore_renumerate, 0);
  }
}

struct Good {
  const char* text;
  void (*check)(const Settings&);
};

const Good good[] = {
    {"boards=0", [](const Settings& s) { EXPECT_EQ(s.boards, 0); }},
    {"boards=16", [](const Settings& s) { EXPECT_EQ(s.boards, 16); }},
    {"boards=0x2", [](const Settings& s) { EXPECT_EQ(s.boards, 2); }},
    {"boards=0X0a", [](const Settings& s) { EXPECT_EQ(s.boards, 10); }},
    {"boards=007", [](const Settings& s) { EXPECT_EQ(s.boards, 7); }},
    {"start=instrument", [](const Settings& s) { EXPECT_EQ(s.start, Firmware::instrument); }},
    {"start=instrument,start=oem", [](const Settings& s) { EXPECT_EQ(s.start, Firmware::oem); }},
    {"endpoints=3", [](const Settings& s) { EXPECT_EQ(s.endpoints, 3); }},
    {"serial=AB 12 x", [](const Settings& s) { EXPECT_EQ(s.serial, "AB 12 x"); }},
    {"serial=", [](const Settings& s) { EXPECT_EQ(s.serial, ""); }},
    {"serial=a=b", [](const Settings& s) { EXPECT_EQ(s.serial, "a=b"); }},
    {"serial=ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd", [](const Settings& s) { EXPECT_EQ(s.serial.size(), 40u); }},
    {"iserial=0", [](const Settings& s) { EXPECT_FALSE(s.iserial); }},
    {"wait=0", [](const Settings& s) { EXPECT_FALSE(s.wait); }},
    {"after_load=gone", [](const Settings& s) { EXPECT_EQ(s.after_load, AfterLoad::gone); }},
    {"after_load=oem", [](const Settings& s) { EXPECT_EQ(s.after_load, AfterLoad::oem); }},
    {"ram_accept=512", [](const Settings& s) { EXPECT_EQ(s.ram_accept, 512); }},
    {"ram_accept=0", [](const Settings& s) { EXPECT_EQ(s.ram_accept, 0); }},
    {"eeprom_block=0x14", [](const Settings& s) { EXPECT_EQ(s.eeprom_block, 20); }},
    {"fail_write_at=0x1FFF", [](const Settings& s) { EXPECT_EQ(s.fail_write_at, 0x1FFF); }},
    {"fail_read_at=65535", [](const Settings& s) { EXPECT_EQ(s.fail_read_at, 0xFFFF); }},
    {"hang_read_at=0x7FF", [](const Settings& s) { EXPECT_EQ(s.hang_read_at, 0x7FF); }},
    {"unplug_write_at=0x400", [](const Settings& s) { EXPECT_EQ(s.unplug_write_at, 0x400); }},
    {"unplug_at=257", [](const Settings& s) { EXPECT_EQ(s.unplug_at, 257); }},
    {"kill_at=0x101", [](const Settings& s) { EXPECT_EQ(s.kill_at, 257); }},
    {"stuck_at=8191", [](const Settings& s) { EXPECT_EQ(s.stuck_at, 8191); }},
    {"stall_read=1", [](const Settings& s) { EXPECT_TRUE(s.stall_read); }},
    {"back_after=60000", [](const Settings& s) { EXPECT_EQ(s.back_after, 60000); }},
    {"back_after=0x2328", [](const Settings& s) { EXPECT_EQ(s.back_after, 9000); }},
    {"ignore_renumerate=255", [](const Settings& s) { EXPECT_EQ(s.ignore_renumerate, 255); }},
    {"replaced_by=finished,replacement_serial=F 1",
     [](const Settings& s) {
       EXPECT_EQ(s.replaced_by, Replacement::finished);
       EXPECT_EQ(s.replacement_serial, "F 1");
     }},
    {"replaced_by=maker", [](const Settings& s) { EXPECT_EQ(s.replaced_by, Replacement::maker); }},
    {"boards=2,swap=1", [](const Settings& s) { EXPECT_TRUE(s.swap); }},
    // A trailing comma, as a script that joins settings leaves, is harmless.
    {"wait=0,boards=2,",
     [](const Settings& s) {
       EXPECT_EQ(s.boards, 2);
       EXPECT_FALSE(s.wait);
     }},
    {"wait=0,,boards=3",
     [](const Settings& s) {
       EXPECT_EQ(s.boards, 3);
       EXPECT_FALSE(s.wait);
     }},
};

TEST(Settings, GoodTexts) {
  for (const Good& g : good) {
    SCOPED_TRACE(g.text);
    Settings s;
    std::string error;
    ASSERT_TRUE(parse_settings(g.text, s, error)) << error;
    g.check(s);
  }
}

struct Bad {
  const char* text;
  const char* error;
};

const Bad bad[] = {
    {"bords=1", "unknown key \"bords\""},
    {"Boards=1", "unknown key \"Boards\""},
    {"=1", "unknown key \"\""},
    {"boards", "\"boards\" is not KEY=VALUE"},
    {"wait=0,x\ny=1", "unknown key \"x?y\""},
    {"boards=", "bad value \"\" for boards (a number from 0 to 16, decimal or 0x hexadecimal)"},
    {"boards=two", "bad value \"two\" for boards (a number from 0 to 16, decimal or 0x hexadecimal)"},
    {"boards=-1", "bad value \"-1\" for boards (a number from 0 to 16, decimal or 0x hexadecimal)"},
    {"boards=+1", "bad value \"+1\" for boards (a number from 0 to 16, decimal or 0x hexadecimal)"},
    {"boards= 1", "bad value \" 1\" for boards (a number from 0 to 16, decimal or 0x hexadecimal)"},
    {"boards=1x", "bad value \"1x\" for boards (a number from 0 to 16, decimal or 0x hexadecimal)"},
    {"boards=0x", "bad value \"0x\" for boards (a number from 0 to 16, decimal or 0x hexadecimal)"},
    {"boards=0xg", "bad value \"0xg\" for boards (a number from 0 to 16, decimal or 0x hexadecimal)"},
    {"boards=17", "bad value \"17\" for boards (a number from 0 to 16, decimal or 0x hexadecimal)"},
    {"endpoints=31", "bad value \"31\" for endpoints (a number from 0 to 30, decimal or 0x hexadecimal)"},
    {"ram_accept=65536", "bad value \"65536\" for ram_accept (a number from 0 to 65535, decimal or 0x hexadecimal)"},
    {"eeprom_block=99999999999999999999999",
     "bad value \"99999999999999999999999\" for eeprom_block (a number from 0 to 65535, decimal or 0x "
     "hexadecimal)"},
    {"fail_read_at=0x10000",
     "bad value \"0x10000\" for fail_read_at (a number from 0 to 65535, decimal or 0x hexadecimal)"},
    {"unplug_write_at=-1",
     "bad value \"-1\" for unplug_write_at (a number from 0 to 65535, decimal or 0x hexadecimal)"},
    {"kill_at=70000", "bad value \"70000\" for kill_at (a number from 0 to 65535, decimal or 0x hexadecimal)"},
    {"stuck_at=8192", "bad value \"8192\" for stuck_at (a number from 0 to 8191, decimal or 0x hexadecimal)"},
    {"start=Oem", "bad value \"Oem\" for start (oem or instrument)"},
    {"after_load=", "bad value \"\" for after_load (instrument, oem or gone)"},
    {"wait=2", "bad value \"2\" for wait (0 or 1)"},
    {"iserial=yes", "bad value \"yes\" for iserial (0 or 1)"},
    {"stall_read=", "bad value \"\" for stall_read (0 or 1)"},
    {"serial=A\tB", "bad value \"A?B\" for serial (no control characters)"},
    {"back_after=60001", "bad value \"60001\" for back_after (a number from 0 to 60000, decimal or 0x hexadecimal)"},
    {"back_after=never", "bad value \"never\" for back_after (a number from 0 to 60000, decimal or 0x hexadecimal)"},
    {"ignore_renumerate=256",
     "bad value \"256\" for ignore_renumerate (a number from 0 to 255, decimal or 0x hexadecimal)"},
    {"replaced_by=oem", "bad value \"oem\" for replaced_by (finished or maker)"},
    {"replacement_serial=A\x1b", "bad value \"A?\" for replacement_serial (no control characters)"},
    // Two boards trade ports, not one with itself.
    {"swap=1", "swap=1 needs boards=2 or more"},
    {"swap=1,boards=1", "swap=1 needs boards=2 or more"},
};

TEST(Settings, BadTextsNameTheirFault) {
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    Settings s;
    s.boards = 5;
    std::string error;
    EXPECT_FALSE(parse_settings(b.text, s, error));
    EXPECT_EQ(error, b.error);
    EXPECT_EQ(s.boards, 5) << "a bad text leaves the settings as they were";
  }
}

TEST(Settings, SerialLengthLimit) {
  std::string error;
  Settings s;
  EXPECT_TRUE(parse_settings(("serial=" + std::string(126, 'S')).c_str(), s, error));
  EXPECT_EQ(s.serial, std::string(126, 'S'));
  EXPECT_FALSE(parse_settings(("serial=" + std::string(127, 'S')).c_str(), s, error));
  EXPECT_EQ(error.find("bad value"), 0u);
  EXPECT_NE(error.find("(at most 126 characters)"), std::string::npos);
}

}  // namespace
}  // namespace sim
