#include "run/board_access.h"

#include <string>

#include "boardchoice/port_lock.h"
#include "boardchoice/port_pin.h"
#include "console/failure.h"
#include "console/shown_text.h"
#include "record/run_record.h"
#include "simboard/simulation.h"
#include "simboard/state_files.h"
#include "usbdevice/libusb_bus.h"

namespace {

// The lock of the pinned port, held until the process ends: a second run
// pinned to the same board ends here, before any output, and its record
// (an unattended station reads that) says why.
void hold_port(usb::HeldPorts& ports, const std::string& port) {
  std::string error;
  const usb::PortLock lock = ports.hold(port, error);
  if (lock == usb::PortLock::taken) return;
  const std::string path = shown_text(ports.path(port));
  if (lock == usb::PortLock::held)
    fail_on_setting("VELLAMOR_PORT", "another run or program holds port " + port + " (lock file \"" + path + "\")");
  if (lock == usb::PortLock::foreign)
    fail_on_setting("VELLAMOR_PORT", "the lock file \"" + path + "\" of port " + port + " is " + error);
  fail_on_setting("VELLAMOR_PORT", "cannot lock port " + port + " at \"" + path + "\": " + error);
}

// Where a run over USB keeps its port locks.
std::string lock_folder(const Environment& environment) {
  if (!environment.lock_dir.empty()) return environment.lock_dir;
  std::string folder, error;
  if (!usb::choose_lock_folder(usb::default_lock_folder(), folder, error)) fail_on_setting("VELLAMOR_PORT", error);
  return folder;
}

}  // namespace

void open_board_access(const Environment& environment, BoardAccess& access) {
  const bool pinned = !environment.port.empty();
  const bool over_usb = environment.board == BoardChoice::usb;
  const sim::SimulationSetup& setup = environment.sim;
  std::string error;
  // The simulated board's ports are its state folder's.
  if (!over_usb && !sim::make_folder(setup.dir, error)) fail_on_setting("VELLAMOR_SIM_DIR", error);
  auto ports = std::make_unique<usb::HeldPorts>(over_usb ? lock_folder(environment) : setup.dir);
  if (pinned) hold_port(*ports, environment.port);
  std::unique_ptr<usb::Bus> bus;
  if (over_usb) {
    bus = make_libusb_bus();
  } else {
    std::unique_ptr<sim::Simulation> simulation = sim::start_simulation(setup, error);
    if (!simulation) fail_on_setting("VELLAMOR_SIM_DIR", error);
    access.clock = &simulation->clock();
    bus = std::move(simulation);
  }
  if (pinned)
    bus = std::make_unique<usb::PinnedBus>(std::move(bus), environment.port, environment.bare_chip == BareChip::take);
  auto held = std::make_unique<usb::HeldPortsBus>(std::move(bus), std::move(ports));
  access.held = held.get();
  // The board that the first connection opens, for the record and the backup's name.
  access.bus = std::make_unique<FirstConnectionWatch>(std::move(held));
}
