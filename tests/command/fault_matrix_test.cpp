// Every fault and variant the simulated board knows, in every stage where
// it can strike, through the whole built command: one row each, with the
// whole standard output, the exit status, a time bound past which the run
// is killed and failed, what the board's EEPROM holds afterwards and, where
// a row says, the last request it was sent. No run changes its input
// files, and none that meets a fault ends in success.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/console.h"
#include "tests/support/remaster_fixture.h"

namespace {

struct Row {
  const char* name;
  std::string settings;  // VELLAMOR_SIM; wait=0 comes first, so a row may set wait=1
  std::string out;       // all of standard output
  int status;
  int bound_s;
  int eeprom_written;               // how far stage 6 wrote stamped b.iic, as eeprom_after_write reads it
  bool from_station = false;        // the serial from station.txt at a fixed clock, not /ser=
  std::string err = "";             // all of standard error
  const char* last_sent = nullptr;  // the last request the board's trace holds; null: not looked at
};

const std::string serial = "1234";
const std::string station_serial = "391891.500000";  // 7 times 2012-02-27 12:00 UTC
constexpr int image_size = 700;                      // b.iic of the fixture
constexpr int quick = 30;                            // seconds for a run without the reconnection wait
constexpr int waiting = 45;                          // seconds for one with it

std::string current(const std::string& found, const std::string& dump) {
  return banner() + found + "\nCurrent device descriptor:\n" + dump;
}

std::string ram_failed(int taken) {
  return "\nProgramming FX2 8051 RAM ... Incomplete RAM write (" + std::to_string(taken) +
         " vs 1024)\n\nFailed to load RAM image from a.bix into FX2\n";
}

const std::string ram_loaded = "\nProgramming FX2 8051 RAM ... Done\nReconnecting (10 seconds) ... ";
const std::string writing = "\nWriting new EEPROM image b.iic ... ";
const std::string write_failed = eeprom_write_failed("b.iic");
const std::string verifying = "Done\nVerifying new EEPROM image ... ";
const std::string read_failed = eeprom_read_error + "\nFailed to re-read new firmware\n";
const std::string mismatch = "\n\n*** ERROR: EEPROM verification failed! ***\a\n";

std::string success(const std::string& dump) { return "Remaster successful.\n\nNew device descriptor:\n" + dump; }

// The run up to the EEPROM write, from the maker's firmware to the instrument.
std::string to_write(const std::string& s = serial) {
  return through_images(s) + ram_loaded + instrument_found(s) + writing;
}

std::string remastered(const std::string& s = serial) {
  return to_write(s) + verifying + success(instrument_dump("0x3 (" + s + ")"));
}

const std::string long_serial(126, 'L');

// Built on first use: the texts it is made of live in other files.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      // Stage 2: the first connection.
      {"NoBoard", "boards=0", banner() + no_board_found(), 1, quick, 0, false, no_simulated_board_line()},
      {"TwoInstruments", "boards=2,start=instrument", banner() + devices_found(2) + must_disconnect, 1, quick, 0},
      {"TwoMakerBoardsTheFirstIsUsed", "boards=2",
       current(maker_found(2), oem_dump()) + images_stage(serial) + ram_loaded + instrument_found(serial) + writing +
           verifying + success(instrument_dump("0x3 (1234)")),
       0, quick, image_size},
      {"MakerFirmwareWithEndpoints", "endpoints=3",
       current(maker_with_endpoints(), oem_dump()) + images_stage(serial) + ram_loaded + instrument_found(serial) +
           writing + verifying + success(instrument_dump("0x3 (1234)")),
       0, quick, image_size},
      {"InstrumentAtTheStart", "start=instrument",
       current(instrument_found("SIM00001"), instrument_dump("0x3 (SIM00001)")) + images_stage(serial) + ram_loaded +
           instrument_found(serial) + writing + verifying + success(instrument_dump("0x3 (1234)")),
       0, quick, image_size, false, already_instrument_line("1-1", "serial SIM00001", "it will get serial 1234")},
      {"InstrumentWithoutSerialString", "start=instrument,iserial=0",
       current(instrument_found(""), instrument_dump("0x0 (None)")) + images_stage(serial) + ram_loaded +
           instrument_found(serial) + writing + verifying + success(instrument_dump("0x3 (1234)")),
       0, quick, image_size, false, already_instrument_line("1-1", "no serial number", "it will get serial 1234")},
      {"InstrumentWithLongSerial", "start=instrument,serial=" + long_serial,
       current(instrument_found(long_serial.substr(0, 31)), instrument_dump("0x3 (" + long_serial + ")")) +
           images_stage(serial) + ram_loaded + instrument_found(serial) + writing + verifying +
           success(instrument_dump("0x3 (1234)")),
       0, quick, image_size, false,
       already_instrument_line("1-1", "serial " + long_serial + "", "it will get serial 1234")},

      // Stage 4: the RAM load.
      {"RamHalfTaken", "ram_accept=512", through_images(serial) + ram_failed(512), 1, quick, 0, false, "",
       "40 A0 E600 0000 0001 1"},
      {"RamRefused", "ram_accept=0", through_images(serial) + ram_failed(0), 1, quick, 0},
      {"RamHalfTakenByTheInstrument", "start=instrument,ram_accept=512",
       current(instrument_found("SIM00001"), instrument_dump("0x3 (SIM00001)")) + images_stage(serial) +
           ram_failed(512),
       1, quick, 0, false, already_instrument_line("1-1", "serial SIM00001", "it will get serial 1234")},
      {"RamTakenAtChunkSize", "ram_accept=1024", remastered(), 0, quick, image_size},
      {"RamHalfTakenStationSerial", "ram_accept=512", through_images(station_serial) + ram_failed(512), 1, quick, 0,
       true},

      // Stage 5: re-enumeration and the second connection.
      {"GoneAfterLoad", "after_load=gone", through_images(serial) + ram_loaded + no_board_found(), 1, quick, 0, false,
       not_back_line(), "40 D3 0000 0000 0000 0"},
      {"GoneAfterLoadRealWait", "wait=1,after_load=gone", through_images(serial) + ram_loaded + no_board_found(), 1,
       waiting, 0, false, not_back_line()},
      // The other board is no board of this run's: nothing is written to it.
      {"GoneAfterLoadTheOtherBoardIsNotTaken", "boards=2,after_load=gone",
       current(maker_found(2), oem_dump()) + images_stage(serial) + ram_loaded + maker_found() + "\n", 1, quick, 0,
       false, wrong_board_line("151f:0023 with serial SIM00001 at port 1-2", "serial 1234, loaded at port 1-1"),
       "40 D3 0000 0000 0000 0"},
      {"MakerFirmwareAfterLoad", "after_load=oem",
       through_images(serial) + ram_loaded + maker_found() + writing + verifying + success(oem_dump("0x3 (1234)")), 0,
       quick, image_size},
      {"MakerFirmwareWithEndpointsAfterLoad", "after_load=oem,endpoints=3",
       current(maker_with_endpoints(), oem_dump()) + images_stage(serial) + ram_loaded + maker_with_endpoints() +
           writing + verifying + success(oem_dump("0x3 (1234)")),
       0, quick, image_size},
      {"RealWait", "wait=1", remastered(), 0, waiting, image_size},

      // Stage 6: the EEPROM write, byte 0 erased first and the first block
      // last. Blocks before the failing one stay written.
      {"WriteFailsInTheFirstBlock", "fail_write_at=0", to_write() + write_failed, 1, quick, 0, false, "",
       "40 D9 0000 0001 0001 -1"},
      {"WriteFailsInTheFirstBlockAfterByte0", "fail_write_at=1", to_write() + write_failed, 1, quick,
       all_but_first_block, false, "", "40 D9 0000 0020 0020 -1"},
      {"WriteFailsInTheSecondBlock", "fail_write_at=32", to_write() + write_failed, 1, quick, 32, false, "",
       "40 D9 0020 0020 0020 -1"},
      {"WriteFailsInTheFourthBlock", "fail_write_at=100", to_write() + write_failed, 1, quick, 96, false, "",
       "40 D9 0060 0020 0020 -1"},
      {"WriteFailsAtTheLastImageByte", "fail_write_at=699", to_write() + write_failed, 1, quick, 672},
      {"WriteFaultBeyondTheImage", "fail_write_at=700", remastered(), 0, quick, image_size},
      {"UnpluggedInTheFourthBlock", "unplug_write_at=100", to_write() + write_failed, 1, quick, 96},
      {"UnpluggedInTheFirstBlock", "unplug_write_at=31", to_write() + write_failed, 1, quick, all_but_first_block},
      // By the count of EEPROM requests: 23 writes for b.iic, then the read-back.
      {"UnpluggedAtTheFirstRequest", "unplug_at=1", to_write() + write_failed, 1, quick, 0, false, "",
       "40 D9 0000 0001 0001 -1"},
      {"UnpluggedAtTheLastWrite", "unplug_at=23", to_write() + write_failed, 1, quick, all_but_first_block, false, "",
       "40 D9 0000 0020 0020 -1"},
      {"UnpluggedInTheReadBack", "unplug_at=30", to_write() + verifying + read_failed, 1, quick, image_size, false, "",
       "C0 D9 00C0 0020 0020 -1"},
      // Killed, the run prints no more than it had flushed before the request.
      {"KilledInTheWrite", "kill_at=10", to_write(), -1, quick, 32 * 9, false, "", "40 D9 0100 0020 0020 32"},
      {"KilledInTheReadBack", "kill_at=30", to_write() + verifying, -1, quick, image_size, false, "",
       "C0 D9 00A0 0020 0020 32"},
      {"WriteMovesNothing", "eeprom_block=0", to_write() + write_failed, 1, quick, 0, false, "",
       "40 D9 0000 0001 0001 0"},
      {"ShortBlocks", "eeprom_block=16", remastered(), 0, quick, image_size},
      {"OneByteBlocks", "eeprom_block=1", remastered(), 0, quick, image_size},
      {"WriteAndReadFaultsTheWriteComesFirst", "fail_write_at=100,fail_read_at=100", to_write() + write_failed, 1,
       quick, 96},
      {"WriteFailsFromTheInstrument", "start=instrument,fail_write_at=100",
       current(instrument_found("SIM00001"), instrument_dump("0x3 (SIM00001)")) + images_stage(serial) + ram_loaded +
           instrument_found(serial) + writing + write_failed,
       1, quick, 96, false, already_instrument_line("1-1", "serial SIM00001", "it will get serial 1234")},

      // Stage 7: the read-back and the comparison, of a complete write.
      {"ReadFailsInTheFirstBlock", "fail_read_at=0", to_write() + verifying + read_failed, 1, quick, image_size},
      {"ReadFailsBeyondTheImage", "fail_read_at=5000", to_write() + verifying + read_failed, 1, quick, image_size,
       false, "", "C0 D9 1380 0020 0020 -1"},
      {"ReadFailsAtTheLastByte", "fail_read_at=8191", to_write() + verifying + read_failed, 1, quick, image_size},
      // In process a read left unanswered fails at once, as the driver's
      // time-out would end it.
      {"ReadHangsInTheFirstBlock", "hang_read_at=0", to_write() + verifying + read_failed, 1, quick, image_size},
      {"ReadHangsBeyondTheImage", "hang_read_at=5000", to_write() + verifying + read_failed, 1, quick, image_size},
      {"ReadHangDoesNotTouchTheWrite", "hang_read_at=100", to_write() + verifying + read_failed, 1, quick, image_size},
      {"ReadMovesNothing", "stall_read=1", to_write() + verifying + read_failed, 1, quick, image_size, false, "",
       "C0 D9 0000 0020 0020 0"},
      {"ShortBlocksReadMovesNothing", "eeprom_block=16,stall_read=1", to_write() + verifying + read_failed, 1, quick,
       image_size},
      {"StuckFirstByte", "stuck_at=0", to_write() + verifying + mismatch, 1, quick, image_size},
      {"StuckLastImageByte", "stuck_at=699", to_write() + verifying + mismatch, 1, quick, image_size, false, "",
       "C0 D9 1FE0 0020 0020 32"},
      {"StuckBeyondTheImage", "stuck_at=700", remastered(), 0, quick, image_size},
      {"StuckStationSerial", "stuck_at=699", to_write(station_serial) + verifying + mismatch, 1, quick, image_size,
       true},
      {"StationSerial", "", remastered(station_serial), 0, quick, image_size, true},
  };
  return table;
}

// Shown for a failing row instead of its bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << "VELLAMOR_SIM=wait=0," << row.settings; }

class FaultMatrix : public Remaster, public testing::WithParamInterface<Row> {};

TEST_P(FaultMatrix, OutputStatusBoundAndFiles) {
  const Row& row = GetParam();
  const std::string station = "7\n";
  folder.write("station.txt", station);
  std::vector<std::string> args{"a.bix", "b.iic"};
  std::vector<std::string> env{"VELLAMOR_BOARD=sim", "VELLAMOR_SIM=wait=0," + row.settings, "VELLAMOR_SIM_DIR=sim"};
  if (row.from_station) {
    std::vector<std::string> clock = fixed_clock("2012-02-27 12:00:00");
    if (clock.empty()) GTEST_SKIP() << "libfaketime is missing; scripts/install_deps.sh installs it";
    env.insert(env.end(), clock.begin(), clock.end());
  } else {
    args.push_back("/ser=" + serial);
  }

  CommandRun r = run_vellamor(args, {.env = env, .folder = folder.path(), .bound = std::chrono::seconds(row.bound_s)});
  EXPECT_FALSE(r.past_bound) << "killed after " << row.bound_s << " s";
  EXPECT_EQ(r.out, row.out);
  EXPECT_EQ(r.status, row.status);
  // Stage 3 says that b.iic, which holds no boot image, starts no
  // firmware; only a board found finished is said before that, in stage 2.
  std::string err = row.err;
  if (row.out.find("Loading new EEPROM image from b.iic ... Done") != std::string::npos)
    err = err.find(" is already the instrument, ") != std::string::npos ? err + no_firmware_line()
                                                                        : no_firmware_line() + err;
  EXPECT_EQ(r.err, err);

  EXPECT_EQ(folder.read("a.bix"), ram);
  EXPECT_EQ(folder.read("b.iic"), eeprom);
  EXPECT_EQ(folder.read("station.txt"), std::vector<uint8_t>(station.begin(), station.end()));

  const std::vector<uint8_t> before = new_board_eeprom(row.settings);
  std::vector<uint8_t> image = stamped(eeprom, 0x40, row.from_station ? station_serial : serial);
  const std::vector<uint8_t> expected = eeprom_after_write(before, image, row.eeprom_written);
  std::vector<uint8_t> held = sim_file("eeprom.bin");
  // No board at all leaves no EEPROM file behind.
  if (held.empty() && row.eeprom_written == 0) held = before;
  EXPECT_EQ(held, expected);

  if (row.last_sent) {
    const std::vector<std::string> sent = trace();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), row.last_sent);
  }
}

INSTANTIATE_TEST_SUITE_P(Board, FaultMatrix, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
