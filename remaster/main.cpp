// vellamor: turns a stock FX2LP board into the instrument in one run.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "console/failure.h"
#include "console/shown_text.h"
#include "remaster/command_line.h"
#include "remaster/environment.h"
#include "remaster/run_record.h"
#include "remaster/sequence.h"
#include "remaster/standard_descriptors.h"
#include "simboard/simulation.h"
#include "simboard/state_files.h"
#include "timeutil/sleep.h"
#include "timeutil/ustimer.h"
#include "usbdevice/held_ports.h"
#include "usbdevice/libusb_bus.h"
#include "usbdevice/port_lock.h"
#include "usbdevice/port_pin.h"
#include "usbdevice/usbdevice.h"

namespace {

Environment environment;
bool recording = false;

// The record line of this run, once the command line is accepted. Made
// when everything else is done: registered before the objects below are
// built, it runs after their destructors (the simulated board saves its
// state in one), and after standard output has been flushed.
void write_record(int status, void*) {
  if (!recording) return;
  std::fflush(stdout);
  const std::string outcome = status == 0 ? "success" : record_outcome(failure_message());
  const std::string line = record_line(run_record, serial, utc_now_text(), outcome, status);
  std::string error;
  if (!append_record(environment.record.c_str(), line, error))
    print_warning("%s", setting_error("VELLAMOR_RECORD", "cannot write the record: " + error).c_str());
}

// First of all, before the timer and the board are built: no file may be
// opened on a closed 0, 1 or 2.
[[maybe_unused]] const bool standard_descriptors_open = (open_standard_descriptors(), true);
[[maybe_unused]] const bool record_at_exit = (on_exit(write_record, nullptr), true);

}  // namespace

// Defined before `board`, so that it is destroyed after it: the board's
// device object is closed through it at exit.
static std::unique_ptr<usb::Bus> driver;

USTIMER timer(false);
USBDEVICE board;

namespace {

// The time stage 5 waits in: the simulated board's own when it does not wait.
WaitClock* wait_clock = &machine_clock();

[[noreturn]] void fail_to_start(const char* name, const std::string& what) {
  print_setting_error(setting_error(name, what));
  std::exit(1);
}

// The lock of the pinned port, held until the process ends: a second run
// pinned to the same board ends here, before any output, and its record
// (an unattended station reads that) says why.
void hold_port(usb::HeldPorts& ports) {
  const std::string& port = environment.port;
  std::string error;
  const usb::PortLock lock = ports.hold(port, error);
  if (lock == usb::PortLock::taken) return;
  const std::string path = shown_text(ports.path(port));
  if (lock == usb::PortLock::held)
    fail_to_start("VELLAMOR_PORT", "another run or program holds port " + port + " (lock file \"" + path + "\")");
  if (lock == usb::PortLock::foreign)
    fail_to_start("VELLAMOR_PORT", "the lock file \"" + path + "\" of port " + port + " is " + error);
  fail_to_start("VELLAMOR_PORT", "cannot lock port " + port + " at \"" + path + "\": " + error);
}

// Where a run over USB keeps its port locks.
std::string lock_folder() {
  if (!environment.lock_dir.empty()) return environment.lock_dir;
  std::string folder, error;
  if (!usb::choose_lock_folder(usb::default_lock_folder(), folder, error)) fail_to_start("VELLAMOR_PORT", error);
  return folder;
}

BackupFolder backup;

// The folder VELLAMOR_BACKUP names, where it is set, or the run ends.
void open_backup() {
  std::string error;
  if (environment.backup.empty() || open_backup_folder(environment.backup, backup, error)) return;
  print_setting_error(error);
  std::exit(1);
}

// Chooses what carries the board. Every run holds the port of each board
// it opens and leaves boards of other runs alone; a pinned run holds its
// port before the board is reached.
void choose_driver() {
  const bool pinned = !environment.port.empty();
  const bool over_usb = environment.board == BoardChoice::usb;
  const sim::SimulationSetup& setup = environment.sim;
  std::string error;
  // The simulated board's ports are its state folder's.
  if (!over_usb && !sim::make_folder(setup.dir, error)) fail_to_start("VELLAMOR_SIM_DIR", error);
  auto ports = std::make_unique<usb::HeldPorts>(over_usb ? lock_folder() : setup.dir);
  if (pinned) hold_port(*ports);
  if (over_usb) {
    driver = make_libusb_bus();
  } else {
    std::unique_ptr<sim::Simulation> simulation = sim::start_simulation(setup, error);
    if (!simulation) fail_to_start("VELLAMOR_SIM_DIR", error);
    wait_clock = &simulation->clock();
    driver = std::move(simulation);
  }
  if (pinned)
    driver =
        std::make_unique<usb::PinnedBus>(std::move(driver), environment.port, environment.bare_chip == BareChip::take);
  driver = std::make_unique<usb::HeldPortsBus>(std::move(driver), std::move(ports));
  // The board that the first connection opens, for the record and the backup's name.
  driver = std::make_unique<FirstConnectionWatch>(std::move(driver));
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  if (!read_environment(environment, error)) {
    print_setting_error(error);
    return 1;
  }
  // A help or usage text is no run of a board: nothing is locked, made or recorded.
  const CommandLine line = check_command_line(argc, argv);
  if (line.verdict != CommandLine::accepted) std::exit(print_command_line(line));
  // The board's serial is stamped as it is: a text of the command line would be lost.
  if (environment.serial.source == SerialSource::kept && (!line.serial_number.empty() || !line.option_string.empty()))
    fail_to_start("VELLAMOR_SERIAL", "\"keep\" stamps the serial the board presents; leave /ser= and /opt= out");
  const SerialRequest serial_asked{line.serial_number.c_str(), line.option_string.c_str()};
  FileNames files{{line.ram.c_str(), argv[1]}, {line.eeprom.c_str(), argv[2]}};
  // A check reaches no board: nothing is locked, made or recorded.
  if (environment.check) {
    open_backup();
    print_command_line(line);
    run_checks(timer, serial_asked, files, environment.serial);
  }
  recording = !environment.record.empty();
  run_record.simulated = environment.board == BoardChoice::sim;
  run_record.note_port(environment.port);
  open_backup();
  choose_driver();
  print_command_line(line);
  board.bus = driver.get();
  run_remaster(board, timer, serial_asked, files, Reenumeration{environment.reconnect, *wait_clock}, environment.serial,
               backup);
}
