// vellamor: turns a stock FX2LP board into the instrument in one run.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "remaster/command_line.h"
#include "remaster/sequence.h"
#include "simboard/simulation.h"
#include "timeutil/ustimer.h"
#include "usbdevice/libusb_bus.h"
#include "usbdevice/stages.h"
#include "usbdevice/usbdevice.h"

// Defined before `board` in this one file, so that it is destroyed after
// it: the board's device object is closed through it at exit.
static std::unique_ptr<usb::Bus> driver;
static bool board_needs_time = true;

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

}  // namespace

int main(int argc, char** argv) {
  choose_driver();
  board.bus = driver.get();
  std::string ram_as_given = argc > 1 ? argv[1] : "";
  std::string eeprom_as_given = argc > 2 ? argv[2] : "";
  int status = read_command_line(argc, argv, serial_number, option_string);
  if (status >= 0) std::exit(status);
  FileNames files{argv[1], argv[2], ram_as_given.c_str(), eeprom_as_given.c_str()};
  run_remaster(board, timer, files, board_needs_time ? sleep_ms : no_sleep);
}
