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
#include "simboard/state_files.h"
#include "timeutil/ustimer.h"
#include "usbdevice/libusb_bus.h"
#include "usbdevice/port_lock.h"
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

const char* record_path = nullptr;

// VELLAMOR_RECORD, read into record_path; false when no record is wanted.
bool recording() {
  record_path = std::getenv("VELLAMOR_RECORD");
  return record_path != nullptr && *record_path != 0;
}

// The record line of this run, appended to VELLAMOR_RECORD.
void append_run_record(const std::string& outcome, int status) {
  const std::string line = record_line(run_record, serial, utc_now_text(), outcome, status);
  std::string error;
  if (!append_record(record_path, line, error))
    std::fprintf(stderr, "vellamor: VELLAMOR_RECORD: cannot write the record: %s\n", error.c_str());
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

// The lock of the pinned port, held until the process ends: a second run
// pinned to the same board ends here, before any output, and its record
// (an unattended station reads that) says why.
void hold_port(const char* port, const std::string& folder) {
  const std::string path = usb::port_lock_path(folder, port);
  int fd = -1;
  std::string error;
  // The descriptor stays open, and the lock held, until the process ends.
  const usb::PortLock lock = usb::lock_port(path, fd, error);
  if (lock == usb::PortLock::taken) return;
  const std::string message = lock == usb::PortLock::held
                                  ? std::string("VELLAMOR_PORT: another run holds port ") + port
                                  : "VELLAMOR_PORT: cannot lock port " + std::string(port) + " at \"" +
                                        sim::one_line(path) + "\": " + error;
  std::fprintf(stderr, "vellamor: %s\n", message.c_str());
  if (recording()) {
    run_record.port = port;
    append_run_record(message, 1);
  }
  std::exit(1);
}

[[noreturn]] void fail_to_start(const std::string& error) {
  std::fprintf(stderr, "vellamor: %s\n", error.c_str());
  std::exit(1);
}

// Chooses what carries the board, and holds the pinned port before the
// board is reached; a bad choice ends the command before any output of its
// own.
void choose_driver(const char* port) {
  const char* choice = std::getenv("VELLAMOR_BOARD");
  if (choice == nullptr || *choice == 0 || std::strcmp(choice, "usb") == 0) {
    if (port != nullptr) {
      const char* lock_dir = std::getenv("VELLAMOR_LOCK_DIR");
      hold_port(port, lock_dir != nullptr && *lock_dir != 0 ? lock_dir : usb::port_lock_folder());
    }
    driver = make_libusb_bus();
    return;
  }
  if (std::strcmp(choice, "sim") != 0) fail_to_start("VELLAMOR_BOARD must be \"sim\" or \"usb\"");
  sim::SimulationSetup setup;
  std::string error;
  if (!sim::read_simulation_setup(setup, error)) fail_to_start(error);
  // The simulated board's ports are its state folder's.
  if (port != nullptr) {
    if (!sim::make_folder(setup.dir, error)) fail_to_start("VELLAMOR_SIM_DIR: " + error);
    hold_port(port, setup.dir);
  }
  std::unique_ptr<sim::Simulation> simulation = sim::start_simulation(setup, error);
  if (!simulation) fail_to_start(error);
  board_needs_time = simulation->waits();
  driver = std::move(simulation);
}

void write_record(int status, void*) { append_run_record(status == 0 ? "success" : last_console_line(), status); }

// VELLAMOR_RECORD: from here on the run is watched, and its line is
// appended at exit whichever stage ends it.
void start_record(const char* port) {
  if (!recording()) return;
  if (port != nullptr) run_record.port = port;
  driver = std::make_unique<FirstConnectionWatch>(std::move(driver));
  if (!keep_console_tail()) std::fprintf(stderr, "vellamor: VELLAMOR_RECORD: no failure messages in the record\n");
  on_exit(write_record, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const char* port = pinned_port();
  choose_driver(port);
  if (port != nullptr) driver = std::make_unique<usb::PinnedBus>(std::move(driver), port);
  std::string ram_as_given = argc > 1 ? argv[1] : "";
  std::string eeprom_as_given = argc > 2 ? argv[2] : "";
  int status = read_command_line(argc, argv, serial_number, option_string);
  if (status >= 0) std::exit(status);
  FileNames files{argv[1], argv[2], ram_as_given.c_str(), eeprom_as_given.c_str()};
  start_record(port);
  board.bus = driver.get();
  run_remaster(board, timer, files, board_needs_time ? sleep_ms : no_sleep);
}
