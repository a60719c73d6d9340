// vellamor-board over its real libusb layer, against board models behind
// emulated usbfs, with the real wait: each operation prints, sends and
// leaves what it does on the simulated board.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "boardmodel/maker_eeprom.h"
#include "emulated_bus.h"
#include "tests/support/console.h"
#include "tests/support/remaster_fixture.h"
#include "tests/support/sim_settings.h"

namespace {

using usbfs::BoardSetup;
using usbfs::EmulatedBus;

class BoardOverUsbfs : public BootingRemaster {
 protected:
  CommandRun over_usbfs(const EmulatedBus& bus, const std::vector<std::string>& args) {
    return run_vellamor_board(args, {.env = bus.environment(), .folder = folder.path()});
  }

  // The same operation on a fresh simulated board whose EEPROM is `at_start`.
  CommandRun on_simulated_board(const std::vector<uint8_t>& at_start, const std::vector<std::string>& args) {
    new_board();
    std::filesystem::create_directory(folder.file("sim"));
    folder.write("sim/eeprom.bin", at_start);
    return run_board(args);
  }

  static BoardSetup holding(const std::vector<uint8_t>& at_start) {
    BoardSetup b;
    b.eeprom = at_start;
    return b;
  }
};

TEST_F(BoardOverUsbfs, ReadThenWriteOfTheSameFileLeavesTheEepromAsItWas) {
  const std::vector<uint8_t> remastered = eeprom_holding("1234");
  EmulatedBus bus({holding(remastered)});
  const CommandRun read = over_usbfs(bus, {"read", "a.bix", "usbfs.iic"});
  const std::vector<std::string> read_requests = bus.requests(0);
  const CommandRun sim_read = on_simulated_board(remastered, {"read", "a.bix", "sim.iic"});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out, replaced(sim_read.out, "sim.iic", "usbfs.iic"));
  EXPECT_EQ(read.err, sim_read.err);
  EXPECT_EQ(read_requests, trace());
  EXPECT_EQ(folder.read("usbfs.iic"), remastered);

  const CommandRun write = over_usbfs(bus, {"write", "a.bix", "usbfs.iic"});
  EXPECT_EQ(write.status, 0) << write.err;
  EXPECT_EQ(bus.model(0).eeprom(), remastered);
  // A board remastered with another serial since gets it back.
  EmulatedBus other({holding(eeprom_holding("5678"))});
  const CommandRun restored = over_usbfs(other, {"write", "a.bix", "usbfs.iic"});
  const CommandRun sim_restored = on_simulated_board(eeprom_holding("5678"), {"write", "a.bix", "usbfs.iic"});
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(restored.out, sim_restored.out);
  EXPECT_EQ(restored.err, sim_restored.err);
  EXPECT_EQ(other.requests(0), trace());
  EXPECT_EQ(other.model(0).eeprom(), remastered);
}

TEST_F(BoardOverUsbfs, VerifyOfARemasteredBoardAndOfOneWithAChangedByte) {
  std::vector<uint8_t> changed = eeprom_holding("1234");
  EmulatedBus bus({holding(changed)});
  const CommandRun same = over_usbfs(bus, {"verify", "a.bix", "b.iic"});
  const CommandRun sim_same = on_simulated_board(changed, {"verify", "a.bix", "b.iic"});
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.out, sim_same.out);
  EXPECT_TRUE(same.out.ends_with("EEPROM holds b.iic (700 bytes)\n")) << same.out;

  changed[0x123] ^= 0x01;
  EmulatedBus other({holding(changed)});
  const CommandRun one = over_usbfs(other, {"verify", "a.bix", "b.iic"});
  const CommandRun sim_one = on_simulated_board(changed, {"verify", "a.bix", "b.iic"});
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(one.out, sim_one.out);
  EXPECT_TRUE(one.out.ends_with("EEPROM differs from b.iic: first at offset 0x123, 1 of its 700 bytes differ\n"))
      << one.out;
  EXPECT_EQ(other.requests(0), trace());
  EXPECT_EQ(other.model(0).eeprom(), changed) << "verify writes nothing";
}

// An image the chip would never come up from is refused before any
// request, as on the simulated board; told, it is written.
TEST_F(BoardOverUsbfs, AnImageThatWouldLoseTheBoardIsNotWritten) {
  folder.write("broken.iic", lost_board_image());
  const std::vector<uint8_t> remastered = eeprom_holding("1234");
  EmulatedBus bus({holding(remastered)});
  const CommandRun r = over_usbfs(bus, {"write", "a.bix", "broken.iic"});
  const CommandRun sim = on_simulated_board(remastered, {"write", "a.bix", "broken.iic"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, sim.err);
  EXPECT_NE(r.err.find("would lose the board"), std::string::npos) << r.err;
  EXPECT_TRUE(bus.requests(0).empty());
  EXPECT_EQ(bus.model(0).eeprom(), remastered);
}

// Through the real libusb layer, no board is written that the technician
// may not have meant: one beside a bare chip, unpinned, or one whose twin
// presents its serial, pinned; nothing is sent to either board.
TEST_F(BoardOverUsbfs, NoWriteBesideABareChipOrATwin) {
  BoardSetup bare = holding(std::vector<uint8_t>(8192, 0xFF));
  bare.port = "1-1";
  BoardSetup maker;
  maker.port = "1-2";
  EmulatedBus beside({bare, maker});
  const CommandRun unpinned = over_usbfs(beside, {"write", "a.bix", "b.iic"});
  EXPECT_EQ(unpinned.status, 1);
  EXPECT_EQ(unpinned.err.rfind("vellamor-board: 2 boards are within reach and VELLAMOR_PORT names none", 0), 0u)
      << unpinned.err;
  EXPECT_NE(unpinned.err.find("1-1  04b4:8613  a bare chip"), std::string::npos) << unpinned.err;
  for (int b = 0; b < beside.board_count(); ++b) EXPECT_TRUE(beside.requests(b).empty()) << b;
  EXPECT_EQ(beside.model(0).eeprom(), std::vector<uint8_t>(8192, 0xFF));

  const std::vector<uint8_t> twin = sim::finished_eeprom(settings_of("serial=DUP"));
  BoardSetup first = holding(twin), second = holding(twin);
  first.port = "1-1";
  second.port = "1-2";
  EmulatedBus twins({first, second});
  std::vector<std::string> env = twins.environment();
  env.push_back("VELLAMOR_PORT=1-1");
  const std::string refused = twin_serial_line("DUP", "1-2", "1-1");
  const CommandRun write = run_vellamor_board({"write", "a.bix", "b.iic"}, {.env = env, .folder = folder.path()});
  EXPECT_EQ(write.status, 1);
  EXPECT_EQ(write.err, as_board_says(refused));
  env.push_back("VELLAMOR_SERIAL=keep");
  const CommandRun kept = run_vellamor({"a.bix", "b.iic"}, {.env = env, .folder = folder.path()});
  EXPECT_EQ(kept.status, 1);
  EXPECT_TRUE(kept.err.ends_with(refused)) << kept.err;
  for (int b = 0; b < twins.board_count(); ++b) {
    EXPECT_TRUE(twins.requests(b).empty()) << b;
    EXPECT_EQ(twins.model(b).eeprom(), twin) << b;
  }
}

TEST_F(BoardOverUsbfs, ListAndTheChoiceItNeverMakes) {
  BoardSetup maker;
  maker.port = "1-1";
  BoardSetup finished = holding(sim::finished_eeprom(settings_of("serial=FIN")));
  finished.port = "1-2";
  BoardSetup bare = holding(std::vector<uint8_t>(8192, 0xFF));
  bare.port = "1-3";
  EmulatedBus bus({maker, finished, bare});
  const CommandRun list = over_usbfs(bus, {"list"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out,
            "1-1  151f:0023  the maker's firmware  free  serial SIM00001\n"
            "1-2  16d0:05b4  the instrument        free  serial FIN\n"
            "1-3  04b4:8613  a bare chip           free  no serial number\n");
  EXPECT_EQ(list.err, "");
  const CommandRun read = over_usbfs(bus, {"read", "a.bix", "kept.iic"});
  EXPECT_EQ(read.status, 1);
  // The bare chip counts: it may be the board meant.
  EXPECT_EQ(read.err.rfind("vellamor-board: 3 boards are within reach and VELLAMOR_PORT names none", 0), 0u)
      << read.err;
  for (int b = 0; b < bus.board_count(); ++b) EXPECT_TRUE(bus.requests(b).empty()) << b;
}

}  // namespace
