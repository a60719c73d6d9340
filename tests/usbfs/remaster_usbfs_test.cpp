// Whole remasters of the built command over its real libusb layer, against
// board models behind emulated usbfs: the same texts, requests and EEPROM
// as on the simulated board, and the faults only a kernel interface shows.
#include <gtest/gtest.h>
#include <libusb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "emulated_bus.h"
#include "tests/command/failure_table.h"
#include "tests/support/interruption.h"
#include "tests/support/remaster_fixture.h"
#include "usbdevice/udev_rule.h"

namespace {

using usbfs::BoardSetup;
using usbfs::EmulatedBus;
using usbfs::Fault;
using Kind = usbfs::Fault::Kind;

// Runs as the technician would, without VELLAMOR_BOARD: libusb carries the board.
CommandRun run_over_libusb(const EmulatedBus& bus, const std::string& folder,
                           const std::vector<std::string>& args = {"a.bix", "b.iic", "/ser=1"}) {
  return run_vellamor(args, {.env = bus.environment(), .folder = folder});
}

void print_ioctls(const EmulatedBus& bus) {
  std::string counts;
  for (const auto& [name, n] : bus.ioctl_counts()) counts += " " + name + "=" + std::to_string(n);
  std::printf("usbfs ioctls:%s\n", counts.c_str());
}

class OverUsbfs : public Remaster {};

TEST_F(OverUsbfs, CompleteRemasterMatchesTheSimulatedBoard) {
  EmulatedBus bus(std::vector<BoardSetup>(1));
  auto started = std::chrono::steady_clock::now();
  CommandRun r = run_over_libusb(bus, folder.path());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  print_ioctls(bus);
  std::printf("remaster over usbfs: %.2f s\n", seconds);

  CommandRun sim = on_simulated_board("", {"a.bix", "b.iic", "/ser=1"});
  ASSERT_EQ(sim.status, 0) << sim.out;
  EXPECT_EQ(r.out, sim.out);
  EXPECT_EQ(r.err, no_firmware_line());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(bus.requests(0), trace());
  const std::vector<uint8_t> expected = eeprom_holding("1");
  EXPECT_EQ(bus.model(0).eeprom(), expected);
  EXPECT_EQ(sim_file("eeprom.bin"), expected);
  // The board came back from 0xD3 as a new device at the same port.
  EXPECT_EQ(bus.device_node(0), "/dev/bus/usb/001/003");
  EXPECT_EQ(bus.port(0), "1-1");
}

// What follows the images stage when the EEPROM write or read fails.
const std::string reconnected =
    "\nProgramming FX2 8051 RAM ... Done\nReconnecting (10 seconds) ... " + instrument_found("1") + "\n";
const std::string write_failed = reconnected + "Writing new EEPROM image b.iic ... " + eeprom_write_failed("b.iic");
const std::string read_failed = reconnected +
                                "Writing new EEPROM image b.iic ... Done\n"
                                "Verifying new EEPROM image ... " +
                                eeprom_read_error + "\nFailed to re-read new firmware\n";
const std::string not_found_after_reconnection = trying_the_maker + devices_found(0) + maker_firmware(false);

const std::string board_not_back = not_back_line();

std::string claim_refused(const char* pair, int address) {
  char line[200];
  std::snprintf(line, sizeof line,
                "Cannot claim interface 0 of USB device %s (bus 001, address %03d): Resource busy"
                " -- another program is using the board; close it and run again\n",
                pair, address);
  return line;
}

BoardSetup with_fault(Fault f) {
  BoardSetup b;
  b.faults.push_back(f);
  return b;
}

BoardSetup at(const std::string& port, const std::string& start = "oem") {
  BoardSetup b;
  b.port = port;
  if (start == "instrument") b.settings.start = sim::Firmware::instrument;
  return b;
}

// What a row's output is built on: what the run prints through the images
// stage, and the command's advice on the udev rule from where it runs.
struct Before {
  std::string images;
  std::string advice;
};

struct Row {
  const char* name;
  std::vector<BoardSetup> boards;
  // The whole standard output; or, with `sim` set, that of the simulated
  // board so set.
  std::function<std::string(const Before&)> out;
  const char* sim;
  int status;
  const char* err;                  // part of standard error
  int written;                      // how far stage 6 wrote the stamped image, as eeprom_after_write reads it
  bool unprivileged = false;        // the command runs as nobody
  const char* table_row = nullptr;  // how the row of the failure table that this run shows begins
};

std::ostream& operator<<(std::ostream& os, const Row& row) { return os << row.name; }

const Row rows[] = {
    {"StallOnAnEepromWrite",
     {with_fault({Kind::urb_status, 0x40, 0xD9, 0x0060, -EPIPE})},
     [](const Before& b) { return b.images + write_failed; },
     nullptr,
     1,
     "vellamor: USB request failed: bmRequestType 0x40, bRequest 0xD9, wValue 0x0060, wLength 32: LIBUSB_ERROR_PIPE\n",
     0x60},
    {"ProtocolErrorOnAnEepromRead",
     {with_fault({Kind::urb_status, 0xC0, 0xD9, 0x1000, -EPROTO})},
     [](const Before& b) { return b.images + read_failed; },
     nullptr,
     1,
     "bmRequestType 0xC0, bRequest 0xD9, wValue 0x1000, wLength 32: LIBUSB_ERROR_IO\n",
     700},
    {"ShutdownOnARamChunk",
     {with_fault({Kind::urb_status, 0x40, 0xA0, 0x0400, -ESHUTDOWN})},
     [](const Before& b) {
       return b.images +
              "\nProgramming FX2 8051 RAM ... Incomplete RAM write (0 vs 476)\n"
              "\nFailed to load RAM image from a.bix into FX2\n";
     },
     nullptr,
     1,
     "bRequest 0xA0, wValue 0x0400, wLength 476: LIBUSB_ERROR_NO_DEVICE\n",
     0},
    {"SubmitFailsWithNoDevice",
     {with_fault({Kind::submit_error, 0x40, 0xD9, 0x0000, ENODEV})},
     [](const Before& b) { return b.images + write_failed; },
     nullptr,
     1,
     "bRequest 0xD9, wValue 0x0000, wLength 1: LIBUSB_ERROR_NO_DEVICE\n",
     0},
    {"UrbThatNeverCompletes",
     {with_fault({Kind::never_complete, 0xC0, 0xD9, 0x0400})},
     [](const Before& b) { return b.images + read_failed; },
     nullptr,
     1,
     "bRequest 0xD9, wValue 0x0400, wLength 32: LIBUSB_ERROR_TIMEOUT\n",
     700},
    {"ReadTheModelNeverAnswers",
     {[] {
       BoardSetup b;
       b.settings.hang_read_at = 0x0800;
       return b;
     }()},
     nullptr,
     "hang_read_at=0x0800",
     1,
     "bRequest 0xD9, wValue 0x0800, wLength 32: LIBUSB_ERROR_TIMEOUT\n",
     700},
    {"UnpluggedInTheMiddleOfTheEepromWrite",
     {with_fault({Kind::unplug, 0x40, 0xD9, 0x0100})},
     [](const Before& b) { return b.images + write_failed; },
     nullptr,
     1,
     "bRequest 0xD9, wValue 0x0100, wLength 32: LIBUSB_ERROR_NO_DEVICE\n",
     0x100},
    {"StringDescriptorAnsweredLate", {with_fault({Kind::late, 0x80, 0x06, 0x0303, 0, 1500})}, nullptr, "", 0, "", 700},
    {"BoardGoneAfterRenumerate",
     {[] {
       BoardSetup b;
       b.settings.after_load = sim::AfterLoad::gone;
       return b;
     }()},
     nullptr,
     "after_load=gone",
     1,
     board_not_back.c_str(),
     0},
    {"TwoInstruments",
     {at("1-1", "instrument"), at("1-2", "instrument")},
     nullptr,
     "boards=2,start=instrument",
     1,
     "",
     0},
    {"TwoBoardsOfTheMaker", {at("1-3"), at("1-4.2")}, nullptr, "boards=2", 0, "", 700},
    {"InterfaceHeldByAnotherProgram",
     {[] {
       BoardSetup b;
       b.claim_busy = true;
       return b;
     }()},
     [](const Before& b) {
       std::string first = devices_found(0) + trying_the_maker;
       std::string head = banner() + first + claim_refused("151F:0023", 2);
       std::size_t rest = (banner() + first).size();
       return head + b.images.substr(rest) + "\nProgramming FX2 8051 RAM ... Done\nReconnecting (10 seconds) ... " +
              claim_refused("16D0:05B4", 3) + devices_found(1) + not_found_after_reconnection;
     },
     nullptr,
     1,
     "",
     0},
    {"ResetBringsTheBoardBackUnderANewAddress",
     {[] {
       BoardSetup b;
       b.reset_reenumerates = true;
       return b;
     }()},
     nullptr,
     "",
     0,
     "",
     700},
    {"NodeTheUserMayNotOpen",
     {[] {
       BoardSetup b;
       b.node_unreadable = true;
       return b;
     }()},
     [](const Before& b) {
       return banner() + devices_found(0) + trying_the_maker +
              "Cannot open USB device 151F:0023 (bus 001, address 002): Access denied (insufficient permissions)"
              " -- " +
              b.advice + "\n" + devices_found(1) + maker_firmware(false);
     },
     nullptr,
     1,
     "",
     0,
     true,
     R"("Cannot open USB device)"},
};

class KernelInterface : public OverUsbfs, public testing::WithParamInterface<Row> {};

TEST_P(KernelInterface, EndsWithItsMessagesAndStatus) {
  const Row& row = GetParam();
  const uid_t nobody = 65534;
  if (row.unprivileged && getuid() != 0) GTEST_SKIP() << "needs root to run the command as another user";
  EmulatedBus bus(row.boards);
  RunOptions options{.env = bus.environment(), .folder = folder.path()};
  // The user runs a copy of the command from the test's folder: the build
  // folder may lie where only its owner may enter.
  std::string command;
  if (row.unprivileged) {
    if (!reachable_by(nobody, folder.path()) || !reachable_by(nobody, bus.root()))
      GTEST_SKIP() << "uid 65534 cannot enter the temporary folder " << std::filesystem::temp_directory_path()
                   << " (TMPDIR)";
    bus.admit_all_users();
    ::chmod(folder.path().c_str(), 0777);
    command = vellamor_copy(folder.path());
    options.as_user = nobody;
  }
  std::string expected;
  if (row.sim) {
    CommandRun sim = on_simulated_board(row.sim, {"a.bix", "b.iic", "/ser=1"});
    expected = sim.out;
    EXPECT_EQ(sim.status, row.status);
  } else {
    const std::string from =
        command.empty() ? VELLAMOR_BUILD_FOLDER : std::filesystem::path(command).parent_path().string();
    expected =
        row.out({through_images("1"),
                 usb::udev_rule_advice(from, {VELLAMOR_BUILD_FOLDER, VELLAMOR_BUILD_RULE, VELLAMOR_UDEV_RULES_DIR})});
  }
  CommandRun r = command.empty() ? run_vellamor({"a.bix", "b.iic", "/ser=1"}, options)
                                 : run_command(command, {"a.bix", "b.iic", "/ser=1"}, options);
  print_ioctls(bus);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, row.status);
  EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
  if (row.table_row) {
    EXPECT_EQ(messages_not_shown(row.table_row, r.out + r.err), std::vector<std::string>{});
  }
  // b.iic holds no boot image, which stage 3 says.
  if (*row.err == 0) {
    const bool images_read = expected.find("Loading new EEPROM image from b.iic ... Done") != std::string::npos;
    EXPECT_EQ(r.err, images_read ? no_firmware_line() : "");
  }
  if (row.status == 1) {
    EXPECT_EQ(r.out.find("Remaster successful"), std::string::npos);
  }
  std::vector<uint8_t> image = stamped(eeprom, 0x40, "1");
  for (int b = 0; b < bus.board_count(); ++b) {
    const std::vector<uint8_t> before = new_board_eeprom();
    const int reached = bus.requests(b).empty() ? 0 : row.written;
    EXPECT_EQ(bus.model(b).eeprom(), eeprom_after_write(before, image, reached)) << "board " << b;
  }
  if (row.sim) {
    // The requests are the simulated board's, sent to one board only,
    // whichever the enumeration gave first.
    std::vector<std::string> sim = trace();
    int sent_to = 0;
    for (int b = 0; b < bus.board_count(); ++b) {
      std::vector<std::string> sent = bus.requests(b);
      if (sent.empty()) continue;
      ++sent_to;
      EXPECT_EQ(sent, sim);
    }
    EXPECT_EQ(sent_to, sim.empty() ? 0 : 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, KernelInterface, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Where libusb, in this process, finds the boards of the maker's pair: the
// port path read from sysfs ("1-4.2") and the device number.
std::vector<std::string> places_seen_by_libusb() {
  libusb_context* ctx = nullptr;
  if (libusb_init(&ctx) != 0) return {"libusb_init failed"};
  libusb_device** list = nullptr;
  ssize_t n = libusb_get_device_list(ctx, &list);
  std::vector<std::string> places;
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device_descriptor d;
    if (libusb_get_device_descriptor(list[i], &d) != 0 || d.idVendor != 0x151F || d.idProduct != 0x0023) continue;
    uint8_t ports[7];
    int depth = libusb_get_port_numbers(list[i], ports, sizeof ports);
    std::string place = std::to_string(libusb_get_bus_number(list[i])) + "-";
    for (int p = 0; p < depth; ++p) place += (p ? "." : "") + std::to_string(ports[p]);
    place += " @" + std::to_string(libusb_get_device_address(list[i]));
    places.push_back(place);
  }
  if (n > 0) libusb_free_device_list(list, 1);
  libusb_exit(ctx);
  std::sort(places.begin(), places.end());
  return places;
}

TEST(EmulatedBus, BoardsSitAtTheirPortPathsAndMove) {
  EmulatedBus bus({at("1-1"), at("1-4.2"), at("2-3.1.7")});
  // Root hubs take address 1, the hubs on the way the next ones.
  EXPECT_EQ(places_seen_by_libusb(), (std::vector<std::string>{"1-1 @2", "1-4.2 @4", "2-3.1.7 @4"}));
  EXPECT_EQ(bus.device_node(1), "/dev/bus/usb/001/004");
  bus.move(1, "1-5");
  EXPECT_EQ(bus.port(1), "1-5");
  EXPECT_EQ(bus.device_node(1), "/dev/bus/usb/001/005");
  EXPECT_EQ(places_seen_by_libusb(), (std::vector<std::string>{"1-1 @2", "1-5 @5", "2-3.1.7 @4"}));
  bus.unplug(0);
  EXPECT_EQ(bus.device_node(0), "");
  EXPECT_EQ(places_seen_by_libusb(), (std::vector<std::string>{"1-5 @5", "2-3.1.7 @4"}));
  EXPECT_THROW(bus.plug(0, "1-"), std::invalid_argument);
}

// Every device but the hubs as libusb, in this process, reads it: its port,
// pair, bcdDevice, string indexes, the endpoints of setting 1 and the
// serial-number string.
std::vector<std::string> devices_seen_by_libusb() {
  libusb_context* ctx = nullptr;
  if (libusb_init(&ctx) != 0) return {"libusb_init failed"};
  libusb_device** list = nullptr;
  ssize_t n = libusb_get_device_list(ctx, &list);
  std::vector<std::string> seen;
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device_descriptor d;
    if (libusb_get_device_descriptor(list[i], &d) != 0 || d.idVendor == 0x1D6B) continue;
    uint8_t ports[7];
    int depth = libusb_get_port_numbers(list[i], ports, sizeof ports);
    char line[160];
    int endpoints = -1;
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_config_descriptor(list[i], 0, &config) == 0) {
      if (config->bNumInterfaces == 1 && config->interface[0].num_altsetting == 2)
        endpoints = config->interface[0].altsetting[1].bNumEndpoints;
      libusb_free_config_descriptor(config);
    }
    std::snprintf(line, sizeof line, "%d-%d %04x:%04x %04x strings %d %d %d, %d endpoints",
                  libusb_get_bus_number(list[i]), depth > 0 ? ports[0] : 0, d.idVendor, d.idProduct, d.bcdDevice,
                  d.iManufacturer, d.iProduct, d.iSerialNumber, endpoints);
    std::string text = line;
    libusb_device_handle* handle = nullptr;
    if (d.iSerialNumber != 0 && libusb_open(list[i], &handle) == 0) {
      unsigned char serial[128] = {};
      if (libusb_get_string_descriptor_ascii(handle, d.iSerialNumber, serial, sizeof serial) > 0)
        text += std::string(", serial ") + reinterpret_cast<const char*>(serial);
      libusb_close(handle);
    }
    seen.push_back(text);
  }
  if (n > 0) libusb_free_device_list(list, 1);
  libusb_exit(ctx);
  std::sort(seen.begin(), seen.end());
  return seen;
}

// The host sees each board as the chip boots its EEPROM: one whose record
// stream is not well formed is not on the bus at all, one with no boot
// image is the bare chip with its own descriptors and no strings, a new
// board is the maker's firmware with its serial. The command takes the
// maker's board alone, as on the simulated board, and says where the bare
// chip it leaves is.
TEST_F(OverUsbfs, BoardsComeUpAsTheirEepromBoots) {
  // A record whose length field says 0x7FF0 bytes, more than the loader's
  // 10 bits hold (and the EEPROM).
  std::vector<uint8_t> cut(8192, 0xFF);
  const uint8_t header[] = {0xC2, 0xD0, 0x16, 0xB4, 0x05, 0x01, 0x00, 0x04, 0x7F, 0xF0, 0x00, 0x00};
  std::copy(std::begin(header), std::end(header), cut.begin());
  const std::vector<uint8_t> erased(8192, 0xFF);
  BoardSetup broken, bare, fresh;
  broken.port = "1-1";
  broken.eeprom = cut;
  bare.port = "1-2";
  bare.eeprom = erased;
  fresh.port = "1-3";
  EmulatedBus bus({broken, bare, fresh});
  EXPECT_EQ(bus.device_node(0), "");
  EXPECT_EQ(devices_seen_by_libusb(),
            (std::vector<std::string>{"1-2 04b4:8613 0001 strings 0 0 0, 6 endpoints",
                                      "1-3 151f:0023 0001 strings 1 2 3, 0 endpoints, serial SIM00001"}));

  CommandRun r = run_over_libusb(bus, folder.path());
  new_board();
  std::filesystem::create_directories(folder.file("sim"));
  folder.write("sim/eeprom.bin", cut);
  folder.write("sim/eeprom-1-2.bin", erased);
  CommandRun sim = run({"a.bix", "b.iic", "/ser=1"}, "wait=0,boards=3");
  ASSERT_EQ(sim.status, 0) << sim.out;
  EXPECT_EQ(r.out, sim.out);
  EXPECT_EQ(r.err, bare_chip_left_line("1-2") + no_firmware_line());
  EXPECT_EQ(r.err, sim.err);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(bus.requests(0).empty());
  EXPECT_TRUE(bus.requests(1).empty()) << "the bare chip is never sent a request";
  EXPECT_EQ(bus.requests(2), trace());
  EXPECT_EQ(bus.model(2).eeprom(), eeprom_holding("1"));
  EXPECT_EQ(bus.model(1).eeprom(), erased);
}

// A remaster cut in its EEPROM write through the real libusb layer: the
// board pulled out at its 100th EEPROM request comes back, plugged in
// again, as the bare chip, and a run pinned to its port remasters it, as on
// the simulated board.
TEST_F(OverUsbfs, BoardPulledOutInItsWriteIsRemasteredAtItsPort) {
  eeprom = interruption::instrument_image();
  folder.write("b.iic", eeprom);
  std::vector<uint8_t> kept;
  {
    BoardSetup cut;
    cut.settings.unplug_at = 100;
    EmulatedBus bus({cut});
    CommandRun r = run_over_libusb(bus, folder.path(), {"a.bix", "b.iic", "/ser=CUT"});
    CommandRun sim = on_simulated_board("unplug_at=100", {"a.bix", "b.iic", "/ser=CUT"});
    EXPECT_EQ(r.out, sim.out);
    EXPECT_TRUE(r.out.ends_with(eeprom_write_failed("b.iic"))) << r.out;
    EXPECT_EQ(r.status, 1);
    kept = bus.model(0).eeprom();
    // Byte 0 erased, the body up to the block it was pulled out in.
    EXPECT_EQ(kept,
              eeprom_after_write(new_board_eeprom(), stamped(eeprom, interruption::placeholder_at, "CUT"), 32 * 99));
    EXPECT_EQ(kept, sim_file("eeprom.bin"));
  }
  BoardSetup again;
  again.eeprom = kept;
  EmulatedBus bus({again});
  EXPECT_EQ(devices_seen_by_libusb(), std::vector<std::string>{"1-1 04b4:8613 0001 strings 0 0 0, 6 endpoints"});
  std::vector<std::string> env = bus.environment();
  env.push_back("VELLAMOR_PORT=1-1");
  CommandRun r = run_vellamor({"a.bix", "b.iic", "/ser=RESCUED"}, {.env = env, .folder = folder.path()});
  new_board();
  std::filesystem::create_directories(folder.file("sim"));
  folder.write("sim/eeprom.bin", kept);
  CommandRun sim = run({"a.bix", "b.iic", "/ser=RESCUED"}, "wait=0", {"VELLAMOR_PORT=1-1"});
  ASSERT_EQ(sim.status, 0) << sim.out << sim.err;
  EXPECT_EQ(r.out, sim.out);
  EXPECT_EQ(r.err, sim.err);
  EXPECT_TRUE(r.err.starts_with(bare_chip_line("1-1"))) << r.err;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(bus.model(0).eeprom(), stamped(eeprom, interruption::placeholder_at, "RESCUED"));
  EXPECT_EQ(bus.requests(0), trace());
}

}  // namespace
