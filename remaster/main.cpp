// vellamor: turns a stock FX2LP board into the instrument in one run.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "remaster/command_line.h"
#include "remaster/console_tail.h"
#include "remaster/run_record.h"
#include "remaster/sequence.h"
#include "remaster/standard_descriptors.h"
#include "simboard/simulation.h"
#include "timeutil/ustimer.h"
#include "usbdevice/libusb_bus.h"
#include "usbdevice/port_pin.h"
#include "usbdevice/stages.h"
#include "usbdevice/usbdevice.h"

// Defined before `board` in this one file, so that it is destroyed after
// it: the board's device object is closed through it at exit.
static std::unique_ptr<usb::Bus> driver;
static bool board_needs_time = true;

// First of all, before the timer and the board are built: no file may be
// opened on a closed 0, 1 or 2.
[[maybe_unused]] static const bool standard_descriptors_open = (open_standard_descriptors(), true);

USTIMER timer(false);
USBDEVICE board;

namespace {

void no_sleep(unsigned) { std::fflush(stdout); }

// Chooses what carries the board; a bad choice ends the command before any
// output of its own.
void choose_driver() {
  const char* choice = std::getenv("VELLAMOR_BOARD");
  if (choice == nullptr || *choice == 0 || std::strcmp(choice, "usb") == 0) {
    driver = make_libusb_bus();
    return;
  }
  if (std::strcmp(choice, "sim") != 0) {
    std::fprintf(stderr, "vellamor: VELLAMOR_BOARD must be \"sim\" or \"usb\"\n");
    std::exit(1);
  }
  std::string error;
  std::unique_ptr<sim::Simulation> simulation = sim::start_simulation(error);
  if (!simulation) {
    std::fprintf(stderr, "vellamor: %s\n", error.c_str());
    std::exit(1);
  }
  board_needs_time = simulation->waits();
  driver = std::move(simulation);
}

// VELLAMOR_PORT, the one port this run may see; a value that is no port
// name ends the command before anything is touched.
const char* pinned_port() {
  const char* port = std::getenv("VELLAMOR_PORT");
  if (port == nullptr || *port == 0) return nullptr;
  if (!usb::is_port_name(port)) {
    std::fprintf(stderr, "vellamor: VELLAMOR_PORT must be a USB port name such as 1-4.2\n");
    std::exit(1);
  }
  return port;
}

const char* record_path = nullptr;

void write_record(int status, void*) {
  const std::string outcome = status == 0 ? "success" : last_console_line();
  const std::string line = record_line(run_record, serial, utc_now_text(), outcome, status);
  std::string error;
  if (!append_record(record_path, line, error))
    std::fprintf(stderr, "vellamor: VELLAMOR_RECORD: cannot write the record: %s\n", error.c_str());
}

// VELLAMOR_RECORD: from here on the run is watched, and its line is
// appended at exit whichever stage ends it.
void start_record(const char* port) {
  record_path = std::getenv("VELLAMOR_RECORD");
  if (record_path == nullptr || *record_path == 0) return;
  if (port != nullptr) run_record.port = port;
  driver = std::make_unique<FirstConnectionWatch>(std::move(driver));
  if (!keep_console_tail()) std::fprintf(stderr, "vellamor: VELLAMOR_RECORD: no failure messages in the record\n");
  on_exit(write_record, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const char* port = pinned_port();
  choose_driver();
  if (port != nullptr) driver = std::make_unique<usb::PinnedBus>(std::move(driver), port);
  board.bus = driver.get();
  std::string ram_as_given = argc > 1 ? argv[1] : "";
  std::string eeprom_as_given = argc > 2 ? argv[2] : "";
  int status = read_command_line(argc, argv, serial_number, option_string);
  if (status >= 0) std::exit(status);
  FileNames files{argv[1], argv[2], ram_as_given.c_str(), eeprom_as_given.c_str()};
  start_record(port);
  board.bus = driver.get();
  run_remaster(board, timer, files, board_needs_time ? sleep_ms : no_sleep);
}
