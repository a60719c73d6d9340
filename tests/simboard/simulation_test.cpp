#include "simboard/simulation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/boardmodel/board_fixture.h"
#include "tests/support/ports_listed.h"
#include "tests/support/sim_settings.h"
#include "tests/support/temp_folder.h"
#include "usbdevice/identifiers.h"

namespace sim {
namespace {

namespace fs = std::filesystem;
using usb::GUID_MORVANE_6120B;
using usb::GUID_OK;

// The data is resized to wLength, so the buffer always matches the request: a write is cut or
// padded with zeros, and a read gets room for its answer. The result is the number of bytes moved,
// or -1. Bytes read go into the local copy and are lost, so a test that needs them calls
// control_transfer itself.
int send(usb::Port& port, const usb::SetupPacket& setup, std::vector<uint8_t> data = {}) {
  data.resize(setup.wLength);
  return port.control_transfer(setup, data.data(), 10000);
}

// The host's RAM load and re-enumeration through a port.
void load_and_renumerate(usb::Port& port, const std::vector<uint8_t>& image) {
  // Writing 1 to CPUCS at 0xE600 holds the processor in reset while its RAM is replaced; the 0
  // written afterwards lets it run the new code.
  send(port, vendor(0x40, 0xA0, 0xE600, 0, 1), {1});
  // The image goes to address 0 in a single transfer, and the length field has 16 bits, so an
  // image must stay below 65536 bytes.
  send(port, vendor(0x40, 0xA0, 0, 0, static_cast<uint16_t>(image.size())), image);
  send(port, vendor(0x40, 0xA0, 0xE600, 0, 1), {0});
  // A failed assertion returns from this helper only; the calling test goes on.
  ASSERT_EQ(send(port, vendor(0x40, 0xD3, 0, 0, 0)), 0);
}

// A board that re-enumerates with this image reports the serial number NEW, which tells it from a
// board that still has the number given in its settings.
const std::vector<uint8_t> image_with_serial{0x02, 0x00, 0x10, 0x08, 0x03, 'N', 0, 'E', 0, 'W', 0};

TEST(Bus, DevicesUnderAnIdentifierInBoardOrder) {
  Simulation sim(settings_of("boards=3"), "");
  ASSERT_TRUE(sim.ok());
  EXPECT_EQ(sim.device_count(GUID_OK), 3);
  EXPECT_EQ(sim.device_count(GUID_MORVANE_6120B), 0);
  EXPECT_EQ(sim.open(GUID_MORVANE_6120B, 0), nullptr);
  EXPECT_EQ(sim.open(GUID_OK, 3), nullptr);
  EXPECT_EQ(sim.open(GUID_OK, -1), nullptr);
  const usb::GUID other{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(sim.device_count(other), 0);
  EXPECT_EQ(sim.open(other, 0), nullptr);

  std::unique_ptr<usb::Port> third = sim.open(GUID_OK, 2);
  ASSERT_NE(third, nullptr);
  // The index has to lead to the right board: only board 2 may see this write, and board 0 must
  // not even have a trace entry.
  send(*third, vendor(0x40, 0xA0, 0xE600, 0, 1), {1});
  EXPECT_EQ(sim.board(2).cpucs(), 1);
  EXPECT_EQ(sim.board(0).cpucs(), 0);
  EXPECT_TRUE(sim.board(0).trace().empty());

  // Once board 0 has come back as the instrument, device 0 of the maker's is board 1.
  std::unique_ptr<usb::Port> first = sim.open(GUID_OK, 0);
  load_and_renumerate(*first, {0x02});
  EXPECT_EQ(sim.device_count(GUID_OK), 2);
  EXPECT_EQ(sim.device_count(GUID_MORVANE_6120B), 1);
  // The index counts the devices under one identifier, not the boards, so index 0 now skips the
  // board that has left. The temporary port lives until the end of the statement, long enough for
  // the transfer.
  send(*sim.open(GUID_OK, 0), vendor(0x40, 0xA0, 0xE600, 0, 1), {1});
  EXPECT_EQ(sim.board(1).cpucs(), 1);
}

TEST(Bus, NoBoards) {
  Simulation sim(settings_of("boards=0"), "");
  EXPECT_EQ(sim.device_count(GUID_OK), 0);
  EXPECT_EQ(sim.device_count(GUID_MORVANE_6120B), 0);
  EXPECT_EQ(sim.open(GUID_OK, 0), nullptr);
}

// Only addresses are compared, and each temporary Simulation lives until its statement ends, so no
// clock is used after its owner is gone.
TEST(Bus, WaitsOnTheMachinesClockUnlessSwitchedOff) {
  EXPECT_EQ(&Simulation(settings_of(""), "").clock(), &machine_clock());
  EXPECT_NE(&Simulation(settings_of("wait=0"), "").clock(), &machine_clock());
}

// An Enumeration pairs a port name with a number that goes up by one when the board enumerates
// anew: {"1-2", 0} becomes {"1-2", 1}. With it a host can tell a board that has come back from the
// one it had open, although the port is the same.
TEST(Bus, EnumerationsAreThePortAndTheBoardsConnection) {
  Simulation sim(settings_of("boards=2,wait=0,back_after=500"), "");
  EXPECT_EQ(sim.enumerations(GUID_OK), (std::vector<usb::Enumeration>{{"1-1", 0}, {"1-2", 0}}));
  std::unique_ptr<usb::Port> port = sim.open_at(GUID_OK, "1-2");
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->enumeration(), (usb::Enumeration{"1-2", 0}));
  load_and_renumerate(*port, image_with_serial);
  // Off the bus for half a second of the simulated time, then back anew.
  EXPECT_EQ(sim.enumerations(GUID_OK), (std::vector<usb::Enumeration>{{"1-1", 0}}));
  EXPECT_EQ(sim.enumerations(GUID_MORVANE_6120B), std::vector<usb::Enumeration>{});
  // The pair is the one the board will have on its return, yet it opens nothing while the board is
  // off the bus.
  EXPECT_FALSE(sim.opens(GUID_MORVANE_6120B, {"1-2", 1}));
  sim.clock().sleep_ms(500);
  EXPECT_EQ(sim.enumerations(GUID_MORVANE_6120B), (std::vector<usb::Enumeration>{{"1-2", 1}}));
  EXPECT_TRUE(sim.opens(GUID_MORVANE_6120B, {"1-2", 1}));
  // The right port with the earlier number is refused under either identifier.
  EXPECT_FALSE(sim.opens(GUID_MORVANE_6120B, {"1-2", 0}));
  EXPECT_FALSE(sim.opens(GUID_OK, {"1-2", 0}));
  EXPECT_EQ(sim.open_at(GUID_MORVANE_6120B, "1-2")->enumeration(), (usb::Enumeration{"1-2", 1}));
}

TEST(Bus, SwappedBoardsTradePortsAsTheFirstReenumerates) {
  Simulation sim(settings_of("boards=3,wait=0,swap=1"), "");
  std::unique_ptr<usb::Port> port = sim.open_at(GUID_OK, "1-1");
  ASSERT_NE(port, nullptr);
  load_and_renumerate(*port, image_with_serial);
  // The second board enumerates anew where the first was; the third stays.
  EXPECT_EQ(sim.enumerations(GUID_OK), (std::vector<usb::Enumeration>{{"1-1", 1}, {"1-3", 0}}));
  EXPECT_EQ(sim.enumerations(GUID_MORVANE_6120B), (std::vector<usb::Enumeration>{{"1-2", 1}}));
  std::unique_ptr<usb::Port> moved = sim.open_at(GUID_OK, "1-1");
  ASSERT_NE(moved, nullptr);
  // The serial numbers prove the trade: 1-1 now leads to a board that was never loaded, while the
  // loaded one answers as NEW on 1-2. A host that trusted the port name alone would go on with the
  // wrong board.
  EXPECT_EQ(moved->serial_number(), u"SIM00001");
  EXPECT_EQ(sim.open_at(GUID_MORVANE_6120B, "1-2")->serial_number(), u"NEW");
}

TEST(Bus, SimulatedTimePassesOnlyWhenSleptAndOnlyWithoutTheWait) {
  Simulation waiting(settings_of(""), "");
  EXPECT_EQ(&waiting.clock(), &machine_clock());
  Simulation quick(settings_of("wait=0"), "");
  // The exact values hold because real time does not enter into this clock; it starts at 0 and
  // moves by what is slept.
  EXPECT_EQ(quick.clock().now_ms(), 0u);
  quick.clock().sleep_ms(10000);
  EXPECT_EQ(quick.clock().now_ms(), 10000u);
}

TEST(Port, AlternateSettingsAndReset) {
  Simulation sim(settings_of("start=instrument"), "");
  std::unique_ptr<usb::Port> port = sim.open(GUID_MORVANE_6120B, 0);
  ASSERT_NE(port, nullptr);
  EXPECT_TRUE(port->endpoints().empty()) << "setting 0 is active at opening";
  EXPECT_TRUE(port->select_alt_setting(1));
  EXPECT_EQ(port->endpoints().size(), 3u);
  EXPECT_FALSE(port->select_alt_setting(2));
  EXPECT_FALSE(port->select_alt_setting(-1));
  EXPECT_EQ(port->endpoints().size(), 3u) << "a refused setting leaves the selection";
  EXPECT_TRUE(port->select_alt_setting(0));
  EXPECT_TRUE(port->endpoints().empty());
  // A reset does not make the port stale. It succeeds here, while a port left behind by a
  // re-enumeration returns false.
  EXPECT_TRUE(port->reset());
  EXPECT_EQ(port->device_descriptor().idProduct, 0x05B4);
  EXPECT_EQ(port->serial_number(), u"SIM00001");
}

// Runs the same load for each way a board can act afterwards. In all three the old port must fail
// every request but still give the descriptor and serial number it had.
TEST(Port, StaleAfterRenumerationAndKeepsWhatItRead) {
  for (AfterLoad after : {AfterLoad::instrument, AfterLoad::oem, AfterLoad::gone}) {
    SCOPED_TRACE(static_cast<int>(after));
    Settings s = settings_of("endpoints=1,serial=OLD 1");
    s.after_load = after;
    Simulation sim(s, "");
    std::unique_ptr<usb::Port> old = sim.open(GUID_OK, 0);
    ASSERT_NE(old, nullptr);
    load_and_renumerate(*old, image_with_serial);

    EXPECT_EQ(send(*old, vendor(0x40, 0xA0, 0xE600, 0, 1), {1}), -1);
    EXPECT_EQ(send(*old, vendor(0xC0, 0xD9, 0, 4, 4)), -1);
    EXPECT_FALSE(old->reset());
    EXPECT_FALSE(old->select_alt_setting(1));
    // Still 0 from the end of the load, so the refused write of 1 did not reach the board. The
    // attempt is traced all the same, with -1 as its result.
    EXPECT_EQ(sim.board(0).cpucs(), 0);
    EXPECT_EQ(sim.board(0).trace().back().moved, -1);
    EXPECT_EQ(old->device_descriptor().idVendor, 0x151F);
    EXPECT_EQ(old->serial_number(), u"OLD 1");

    // After a load the board shows up under the instrument's identifier or stays under the
    // maker's. For gone, the maker's is picked here too, and both counts must be 0.
    const usb::GUID& now = after == AfterLoad::instrument ? GUID_MORVANE_6120B : GUID_OK;
    const usb::GUID& then = after == AfterLoad::instrument ? GUID_OK : GUID_MORVANE_6120B;
    EXPECT_EQ(sim.device_count(then), 0);
    if (after == AfterLoad::gone) {
      EXPECT_EQ(sim.device_count(now), 0);
      EXPECT_EQ(sim.open(now, 0), nullptr);
      continue;
    }
    EXPECT_EQ(sim.device_count(now), 1);
    std::unique_ptr<usb::Port> fresh = sim.open(now, 0);
    ASSERT_NE(fresh, nullptr);
    // The number comes from the loaded image whichever identifier the board returns under, and
    // replaces the OLD 1 of the settings.
    EXPECT_EQ(fresh->serial_number(), u"NEW");
    EXPECT_EQ(fresh->device_descriptor().iSerialNumber, 3);
    EXPECT_TRUE(fresh->select_alt_setting(1));
    // Three endpoints belong to the instrument; the single one comes from endpoints=1 in the
    // settings.
    EXPECT_EQ(fresh->endpoints().size(), after == AfterLoad::instrument ? 3u : 1u);
    EXPECT_TRUE(fresh->reset());
    EXPECT_EQ(send(*fresh, vendor(0x40, 0xD9, 0x20, 2, 2), {0xAB, 0xCD}), 2);
    // Two bytes were written from 0x20 on, so the second one, 0xCD, lands at 0x21.
    EXPECT_EQ(sim.board(0).eeprom()[0x21], 0xCD);
  }
}

// Gives each test a temporary folder and the path of a state folder inside it. The state folder is
// not made here: a Simulation accepts a missing one as long as its parent exists.
class StateFolder : public testing::Test {
 protected:
  // A file that cannot be opened reads as an empty string, so a missing file and an empty one look
  // alike here.
  std::string read(const std::string& name) {
    std::ifstream in(fs::path(dir) / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Replaces the whole file. The stream is a temporary that closes at the end of the statement, so
  // the bytes are in the file on return.
  void write(const std::string& name, const std::string& bytes) {
    fs::create_directories(dir);
    std::ofstream(fs::path(dir) / name, std::ios::binary) << bytes;
  }

  // Members are initialised in the order they are declared, and each path is built from the one
  // before, so these three must keep their order.
  TempFolder scratch{"simboard-test"};
  const fs::path root = scratch.path();
  const std::string dir = (root / "sim").string();
};

// A board without its file is new, with the maker's EEPROM. start=oem
// reaches the boards whatever their EEPROM boots.
TEST_F(StateFolder, EepromFileIsReadWithFillAndKeptAsTheBoardTakesEachWrite) {
  const Settings settings = settings_of("boards=2,start=oem");
  const std::vector<uint8_t> maker_bytes = maker_eeprom(settings);
  const std::string maker(maker_bytes.begin(), maker_bytes.end());
  // Gives the EEPROM expected from a file of any length: at most 8192 bytes are used and the rest
  // is 0xFF. Three bytes are followed by 8189 of fill, and a file of 9000 loses its last 808.
  auto filled = [](const std::string& contents) {
    std::string e = contents.substr(0, 8192);
    e.resize(8192, '\xFF');
    return e;
  };
  struct Case {
    const char* name;
    bool present;
    std::string contents;
    std::string starts;  // the EEPROM as the board starts
  };
  const Case cases[] = {
      {"missing", false, "", maker},
      {"empty", true, "", filled("")},
      {"short", true, "\x01\x02\x03", filled("\x01\x02\x03")},
      {"long", true, std::string(9000, '\x5A'), filled(std::string(9000, '\x5A'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Also removes the file that board 1 got in the case before, so that each case sees it made
    // afresh.
    fs::remove_all(dir);
    if (c.present) write("eeprom.bin", c.contents);
    {
      Simulation sim(settings, dir);
      ASSERT_TRUE(sim.ok()) << sim.error();
      const std::vector<uint8_t>& e = sim.board(0).eeprom();
      ASSERT_EQ(std::string(e.begin(), e.end()), c.starts);
      EXPECT_EQ(sim.board(1).eeprom(), maker_bytes) << "board 1 has a file of its own";
      std::unique_ptr<usb::Port> port = sim.open(GUID_OK, 0);
      // The firmware has to run before the EEPROM can be written, and the board then has to be
      // opened again under its new identifier.
      load_and_renumerate(*port, {0x02, 0x00, 0x10});
      port = sim.open(GUID_MORVANE_6120B, 0);
      send(*port, vendor(0x40, 0xD9, 0x1FFE, 2, 2), {0x11, 0x22});
      // As a real EEPROM, whatever becomes of the run after it.
      EXPECT_EQ(read("eeprom.bin"), c.starts.substr(0, 8190) + "\x11\x22") << "kept as the board took it";
      // A block that runs past the end goes on at address 0, as the board wraps it.
      send(*port, vendor(0x40, 0xD9, 0x1FFF, 3, 3), {0x33, 0x44, 0x55});
      // 0x1FFF is the last address, 8191, so 0x33 replaces the 0x22 just written there, and 0x44
      // and 0x55 go to addresses 0 and 1. Bytes 2 to 8189 stay as they were, and 0x11 stays at
      // 8190.
      EXPECT_EQ(read("eeprom.bin"), "\x44\x55" + c.starts.substr(2, 8188) + "\x11\x33");
    }
    // The same contents once more after the Simulation has ended, so closing it must not put back
    // an earlier state.
    EXPECT_EQ(read("eeprom.bin"), "\x44\x55" + c.starts.substr(2, 8188) + "\x11\x33");
    std::string ram = read("ram.bin");
    ASSERT_EQ(ram.size(), 16384u);
    // The length is given because the text holds zero bytes, at which a plain literal would end.
    // The image of three bytes is followed by zeros up to the end of RAM.
    EXPECT_EQ(ram.substr(0, 4), std::string("\x02\x00\x10\x00", 4));
    EXPECT_EQ(ram.find_first_not_of('\0', 3), std::string::npos);
    EXPECT_TRUE(read("eeprom-1-2.bin") == maker) << "a missing file is made with the maker's EEPROM";
    // Catches any stray file, such as a temporary one that was never removed or renamed.
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
      std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "eeprom.bin" || name == "eeprom-1-2.bin" || name == "ram.bin" || name == "trace.log")
          << name << " left behind";
    }
  }
}

// Each board starts from the file of its port and writes back what the run
// changed; a file the run did not change is never written over, since a
// run pinned to that board may have written it meanwhile.
TEST_F(StateFolder, EachBoardKeepsItsOwnEeprom) {
  write("eeprom-1-2.bin", std::string(8192, '\x12'));
  const std::vector<uint8_t> maker_bytes = maker_eeprom(settings_of("boards=3"));
  const std::string maker(maker_bytes.begin(), maker_bytes.end());
  {
    Simulation sim(settings_of("boards=3"), dir);
    ASSERT_TRUE(sim.ok()) << sim.error();
    EXPECT_EQ(sim.board(0).eeprom(), maker_bytes);
    EXPECT_EQ(sim.board(1).eeprom(), std::vector<uint8_t>(8192, 0x12));
    EXPECT_EQ(sim.board(2).eeprom(), maker_bytes);
    EXPECT_EQ(ports_listed(sim, GUID_OK), (std::vector<std::string>{"1-1", "1-3"})) << "0x12 boots no image";
    std::unique_ptr<usb::Port> port = sim.open_at(GUID_OK, "1-3");
    load_and_renumerate(*port, {0x02, 0x00, 0x10});
    // Index 0 is the board on port 1-3, the only one loaded and so the only one under this
    // identifier.
    send(*sim.open(GUID_MORVANE_6120B, 0), vendor(0x40, 0xD9, 0, 2, 2), {0x33, 0x44});
    write("eeprom-1-2.bin", std::string(8192, '\x56'));  // another run's, meanwhile
  }
  EXPECT_TRUE(read("eeprom.bin") == maker) << "made with the maker's EEPROM";
  EXPECT_TRUE(read("eeprom-1-2.bin") == std::string(8192, '\x56')) << "written over";
  // Only the two bytes written may differ from the maker's EEPROM.
  EXPECT_TRUE(read("eeprom-1-3.bin") == "\x33\x44" + maker.substr(2)) << "not written back";
  EXPECT_FALSE(fs::exists(fs::path(dir) / "eeprom-1-4.bin"));

  // A file of its own that cannot be read stops the start, as eeprom.bin does.
  fs::remove(fs::path(dir) / "eeprom-1-3.bin");
  // A folder under the file's name cannot be read as a file by any user, whereas missing read
  // permission would not stop root. The file has to be removed first to make room for it.
  fs::create_directories(fs::path(dir) / "eeprom-1-3.bin");
  Simulation sim(settings_of("boards=3"), dir);
  EXPECT_FALSE(sim.ok());
  EXPECT_NE(sim.error().find("eeprom-1-3.bin"), std::string::npos) << sim.error();
}

// A board whose EEPROM holds a boot image starts as the firmware it holds,
// as a remastered board does at its next run.
TEST_F(StateFolder, BoardBootsFromItsEepromFile) {
  // Each piece is given its length because it contains zero bytes. Together they make 26 bytes, so
  // the rest of this EEPROM is the 0xFF fill of a short file.
  std::string image = std::string("\xC2\xD0\x16\xB4\x05\x01\x00\x04", 8) + std::string("\x00\x09\x00\x00", 4) +
                      std::string("\x02\x00\x10\x06\x03N\x00W\x00", 9) + std::string("\x80\x01\xE6\x00\x00", 5);
  write("eeprom-1-2.bin", image);
  Simulation sim(settings_of("boards=2"), dir);
  ASSERT_TRUE(sim.ok()) << sim.error();
  EXPECT_EQ(ports_listed(sim, GUID_OK), std::vector<std::string>{"1-1"});
  EXPECT_EQ(ports_listed(sim, GUID_MORVANE_6120B), std::vector<std::string>{"1-2"});
  std::unique_ptr<usb::Port> port = sim.open_at(GUID_MORVANE_6120B, "1-2");
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->serial_number(), u"NW");
  std::vector<uint8_t> first(8);
  // Calls the port directly, since send would drop the bytes read.
  EXPECT_EQ(port->control_transfer(vendor(0xC0, 0xD9, 0, 8, 8), first.data(), 10000), 8)
      << "its firmware serves the EEPROM";
  EXPECT_EQ(std::string(first.begin(), first.end()), image.substr(0, 8));
}

// A look (the batch's and the station's, before any run) sees the boards
// as their files left them and leaves the folder as it found it, even where
// it asks a board something.
TEST_F(StateFolder, ALookReadsTheFolderAndMakesNothingInIt) {
  std::string image = std::string("\xC2\xD0\x16\xB4\x05\x01\x00\x04", 8) + std::string("\x00\x09\x00\x00", 4) +
                      std::string("\x02\x00\x10\x06\x03N\x00W\x00", 9) + std::string("\x80\x01\xE6\x00\x00", 5);
  write("eeprom-1-2.bin", image);
  {
    std::string error;
    std::unique_ptr<Simulation> sim = start_simulation({settings_of("boards=2"), dir, true}, error);
    ASSERT_NE(sim, nullptr) << error;
    EXPECT_EQ(ports_listed(*sim, GUID_MORVANE_6120B), std::vector<std::string>{"1-2"});
    std::unique_ptr<usb::Port> port = sim->open_at(GUID_OK, "1-1");
    ASSERT_NE(port, nullptr);
    send(*port, vendor(0x40, 0xD9, 0, 2, 2), {0xAB, 0xCD});
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"eeprom-1-2.bin"}) << "no trace, no EEPROM file, no ram.bin";
  EXPECT_EQ(read("eeprom-1-2.bin"), image);
}

TEST_F(StateFolder, TraceLinesAreAppendedAsTheyHappen) {
  const std::string first_run =
      "40 D9 0000 0020 0020 -1\n"
      "40 A0 E600 0000 0001 1\n"
      "40 A0 0000 0000 0400 1024\n"
      "40 A0 E600 0000 0001 1\n"
      "40 D3 0000 0000 0000 0\n"
      "40 A0 E600 0000 0001 -1\n"
      "C0 D9 1FE0 0020 0020 20\n";
  {
    Simulation sim(settings_of("eeprom_block=20"), dir);
    ASSERT_TRUE(sim.ok()) << sim.error();
    std::unique_ptr<usb::Port> port = sim.open(GUID_OK, 0);
    send(*port, vendor(0x40, 0xD9, 0, 32, 32));  // nothing runs yet
    load_and_renumerate(*port, std::vector<uint8_t>(1024, 0x02));
    send(*port, vendor(0x40, 0xA0, 0xE600, 0, 1), {1});  // stale
    port = sim.open(GUID_MORVANE_6120B, 0);
    send(*port, vendor(0xC0, 0xD9, 0x1FE0, 32, 32));
    // Read while the Simulation is still open, so each line has to reach the file with its
    // transfer and not at the end.
    EXPECT_EQ(read("trace.log"), first_run);
  }
  {
    // A second run in the same folder must add to the trace of the first, not start it again.
    Simulation sim(settings_of(""), dir);
    send(*sim.open(GUID_OK, 0), vendor(0x40, 0x42, 0xBEEF, 0xFFFF, 0));
  }
  EXPECT_EQ(read("trace.log"), first_run + "40 42 BEEF FFFF 0000 -1\n");
}

TEST_F(StateFolder, FolderThatCannotBeUsed) {
  struct Case {
    const char* name;
    void (*prepare)(const std::string& dir);
  };
  const Case cases[] = {
      {"parent missing", [](const std::string&) {}},
      {"a file in its place", [](const std::string& d) { std::ofstream(d) << "x"; }},
      {"eeprom.bin unreadable", [](const std::string& d) { fs::create_directories(fs::path(d) / "eeprom.bin"); }},
      {"trace.log a link",
       [](const std::string& d) {
         fs::create_directories(d);
         fs::create_symlink(fs::path(d).parent_path() / "elsewhere", fs::path(d) / "trace.log");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    fs::create_directories(root);
    // Compares pointers, not text. That works because c refers to the array's own element, so only
    // the first case gets a folder whose parent is missing.
    std::string d = c.name == cases[0].name ? (root / "no" / "sim").string() : dir;
    c.prepare(d);
    {
      Simulation sim(settings_of(""), d);
      EXPECT_FALSE(sim.ok());
      EXPECT_NE(sim.error().find(d), std::string::npos) << sim.error();
      EXPECT_EQ(sim.error().find('\n'), std::string::npos);
    }
    // Had the link been followed, opening the trace would have made this file. Both checks come
    // after the block, so anything written as the Simulation ends would show as well.
    EXPECT_FALSE(fs::exists(root / "elsewhere"));
    EXPECT_FALSE(fs::is_regular_file(fs::path(d) / "ram.bin")) << "nothing is written over state it could not read";
  }
}

// Adds nothing to StateFolder; it only gives the tests of start_simulation a suite name of their
// own.
class Start : public StateFolder {};

TEST_F(Start, MakesItsFolderAndSaysWhenItCannot) {
  std::string error;
  std::unique_ptr<Simulation> sim = start_simulation({settings_of("boards=2,wait=0"), dir}, error);
  ASSERT_NE(sim, nullptr) << error;
  EXPECT_NE(&sim->clock(), &machine_clock());
  EXPECT_EQ(sim->device_count(GUID_OK), 2);
  EXPECT_TRUE(fs::is_directory(dir));

  // Only the last folder of a path is made, so a missing parent is an error. The message starts
  // with the quoted path and goes on with the reason.
  EXPECT_EQ(start_simulation({Settings{}, (root / "no" / "sim").string()}, error), nullptr);
  EXPECT_EQ(error.find("cannot make the folder \"" + (root / "no" / "sim").string() + "\": "), 0u) << error;
}

TEST_F(Start, RelativeFolderInTheWorkingFolder) {
  fs::path was = fs::current_path();
  fs::current_path(root);
  std::string error;
  // Keeps only whether it started, so the Simulation ends within this statement, while the
  // relative path still leads to root. The working folder belongs to the whole process and is put
  // back before any check, or later tests would run in the wrong place.
  bool started = start_simulation({Settings{}, "vellamor-sim"}, error) != nullptr;
  fs::current_path(was);
  EXPECT_TRUE(started) << error;
  EXPECT_TRUE(fs::is_regular_file(root / "vellamor-sim" / "eeprom.bin"));
}

}  // namespace
}  // namespace sim
