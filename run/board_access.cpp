#include "run/board_access.h"

#include <cstdlib>
#include <string>

#include "console/failure.h"
#include "portlocks/port_lock.h"
#include "simboard/simulation.h"
#include "simboard/state_files.h"
#include "usbdevice/libusb_bus.h"

namespace {

// Where a run over USB keeps its port locks, made unless `make` is false.
// Where there is none, a pinned run (and a check) fails on its port's
// setting, and a run not pinned on the board it found and cannot lock.
std::string lock_folder(const std::string& lock_dir, bool make, bool pinned) {
  if (!lock_dir.empty()) return lock_dir;
  std::string folder, error;
  if (usb::choose_lock_folder(usb::default_lock_folder(), folder, error, make)) return folder;
  if (pinned) fail_on_setting("VELLAMOR_PORT", error);
  print_failure_line("a board is within reach, and its port cannot be locked: %s", error.c_str());
  std::exit(1);
}

// Passes everything on and notes, in the record, the port and the serial
// string of the first device opened.
class FirstConnectionWatch : public usb::ForwardingBus {
 public:
  FirstConnectionWatch(std::unique_ptr<usb::Bus> bus, RunRecord& record)
      : ForwardingBus(std::move(bus)), record_(record) {}

  std::unique_ptr<usb::Port> open(const usb::GUID& id, int number) override {
    return note(ForwardingBus::open(id, number));
  }
  std::unique_ptr<usb::Port> open_at(const usb::GUID& id, const std::string& port) override {
    return note(ForwardingBus::open_at(id, port));
  }

 private:
  std::unique_ptr<usb::Port> note(std::unique_ptr<usb::Port> opened) {
    if (opened == nullptr || record_.connected) return opened;
    record_.connected = true;
    record_.note_port(opened->enumeration().port);
    record_.first_serial = opened->serial_number();
    return opened;
  }

  RunRecord& record_;
};

}  // namespace

void open_board_access(const Environment& environment, RunRecord& record, BoardAccess& access) {
  access.rules = run_rules(environment.port, environment.bare_chip == BareChip::take);
  const bool over_usb = environment.board == BoardChoice::usb;
  const sim::SimulationSetup& setup = environment.sim;
  std::string error;
  // The simulated board's ports are its state folder's.
  if (!over_usb && !sim::make_folder(setup.dir, error)) fail_on_setting("VELLAMOR_SIM_DIR", error);
  // Over USB, the lock folder is chosen when the first lock is needed: at
  // once for a pinned run, at the first board found for one not pinned.
  auto ports =
      over_usb
          ? std::make_unique<usb::HeldPorts>([lock_dir = environment.lock_dir, pinned = !environment.port.empty()] {
              return lock_folder(lock_dir, true, pinned);
            })
          : std::make_unique<usb::HeldPorts>(setup.dir);
  // The pinned run's own port before the carrier starts.
  hold_pinned_port(*ports, access.rules);
  std::unique_ptr<usb::Bus> bus;
  if (over_usb) {
    bus = make_libusb_bus();
  } else {
    std::unique_ptr<sim::Simulation> simulation = sim::start_simulation(setup, error);
    if (!simulation) fail_on_setting("VELLAMOR_SIM_DIR", error);
    access.clock = &simulation->clock();
    bus = std::move(simulation);
  }
  std::unique_ptr<usb::HeldPortsBus> held = choosing_bus(std::move(bus), std::move(ports), access.rules);
  access.held = held.get();
  // The board that the first connection opens, for the record and the backup's name.
  access.bus = std::make_unique<FirstConnectionWatch>(std::move(held), record);
}

void check_board_access(const Environment& environment) {
  if (environment.board == BoardChoice::usb) lock_folder(environment.lock_dir, false, true);
}
