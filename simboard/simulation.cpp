#include "simboard/simulation.h"

#include <signal.h>
#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <string>

#include "boardmodel/maker_eeprom.h"
#include "console/failure.h"
#include "console/shown_text.h"
#include "simboard/attach_inprocess.h"
#include "simboard/state_files.h"
#include "usbdevice/identifiers.h"

namespace sim {

namespace {

std::string port_at_start(int i) { return "1-" + std::to_string(i + 1); }

// The first board's file keeps the name it always had; the others are
// named by their port at the start, and stay with their board.
std::string eeprom_file(int i) { return i == 0 ? "eeprom.bin" : "eeprom-" + port_at_start(i) + ".bin"; }

}  // namespace

Simulation::Simulation(const Settings& settings, const std::string& dir, bool look_only)
    : settings_(settings), dir_(dir), looking_(look_only) {
  const bool stateful = !dir_.empty() && make_folder(dir_, error_);
  const bool writes = stateful && !looking_;
  for (int i = 0; i < settings_.boards; ++i) {
    // A board without a file of its own is new: its maker's firmware is in its EEPROM.
    std::vector<uint8_t> eeprom = maker_eeprom(settings_);
    if (stateful && ok()) read_image(dir_ + "/" + eeprom_file(i), eeprom_size, eeprom, error_);
    boards_.push_back(std::make_unique<BoardModel>(settings_, eeprom, [this] { return clock().now_ms(); }));
    ports_.push_back(port_at_start(i));
    eeproms_at_start_.push_back(std::move(eeprom));
    if (writes && ok()) eeprom_files_.push_back(std::make_unique<EepromFile>(dir_, eeprom_file(i)));
    BoardModel& board = *boards_.back();
    board.on_trace([this, i](const TraceEntry& entry) {
      keep_eeprom_write(i, entry);
      if (!trace_file_ || trace_file_failed_ || trace_file_->append(entry)) return;
      // Said once: the run goes on, but its trace is incomplete.
      trace_file_failed_ = true;
      print_warning("simulated board: cannot write %s/trace.log", shown_text(dir_).c_str());
    });
    if (settings_.kill_at)
      board.on_arrival([&board, at = *settings_.kill_at](const usb::SetupPacket& setup) {
        // As a power cut of the host would: nothing flushed, nothing saved but what the board kept.
        if (setup.bRequest == fx2::request_eeprom && board.eeprom_requests() + 1 == at) ::kill(::getpid(), SIGKILL);
      });
  }
  if (writes && ok()) {
    auto trace_file = std::make_unique<TraceFile>();
    if (trace_file->open(dir_ + "/trace.log", error_)) trace_file_ = std::move(trace_file);
  }
}

Simulation::~Simulation() { save(); }

WaitClock& Simulation::clock() { return settings_.wait ? machine_clock() : simulated_time_; }

void Simulation::SimulatedTime::sleep_ms(unsigned ms) { now_ += ms; }

void Simulation::keep_eeprom_write(int i, const TraceEntry& entry) {
  const bool write = entry.setup.bmRequestType == 0x40 && entry.setup.bRequest == fx2::request_eeprom;
  const bool has_file = static_cast<std::size_t>(i) < eeprom_files_.size();
  if (!write || entry.moved <= 0 || !has_file || eeprom_file_failed_) return;
  std::string error;
  if (eeprom_files_[i]->take(boards_[i]->eeprom(), entry.setup.wValue, static_cast<std::size_t>(entry.moved), error))
    return;
  // Said once: the file gets the EEPROM at the end of the run.
  eeprom_file_failed_ = true;
  print_warning("simulated board: %s", error.c_str());
}

void Simulation::save() {
  if (dir_.empty() || !ok() || boards_.empty() || looking_) return;
  std::string error;
  for (int i = 0; i < board_count(); ++i) {
    // A board the run left as it found it only gets its missing file: the
    // file may hold what a run pinned to that board wrote meanwhile.
    bool changed = boards_[i]->eeprom() != eeproms_at_start_[i];
    if (!write_image(dir_, eeprom_file(i), boards_[i]->eeprom(), error, changed))
      print_warning("simulated board: %s", error.c_str());
  }
  if (!write_image(dir_, "ram.bin", boards_[0]->program_memory(), error))
    print_warning("simulated board: %s", error.c_str());
}

void Simulation::follow_swap() {
  if (!settings_.swap || swapped_ || boards_[0]->connection() == 0) return;
  swapped_ = true;
  std::swap(ports_[0], ports_[1]);
  boards_[1]->replug();
}

std::vector<int> Simulation::boards_under(const usb::GUID& id) {
  follow_swap();
  std::vector<int> found;
  usb::VendorProduct pair;
  if (!usb::vendor_product_for(id, pair)) return found;
  for (int i = 0; i < board_count(); ++i) {
    if (boards_[i]->present() && usb::vendor_product_of(boards_[i]->presentation().descriptor) == pair)
      found.push_back(i);
  }
  return found;
}

std::unique_ptr<usb::Port> Simulation::open(const usb::GUID& id, int number) {
  std::vector<int> found = boards_under(id);
  if (number < 0 || number >= static_cast<int>(found.size())) return nullptr;
  return open_in_process(*boards_[found[number]], ports_[found[number]]);
}

std::unique_ptr<usb::Port> Simulation::open_at(const usb::GUID& id, const std::string& port) {
  for (int i : boards_under(id))
    if (ports_[i] == port) return open_in_process(*boards_[i], port);
  return nullptr;
}

std::vector<usb::Enumeration> Simulation::enumerations(const usb::GUID& id) {
  std::vector<usb::Enumeration> found;
  for (int i : boards_under(id)) found.push_back({ports_[i], boards_[i]->connection()});
  return found;
}

bool Simulation::opens(const usb::GUID& id, const usb::Enumeration& which) {
  for (int i : boards_under(id))
    if (ports_[i] == which.port && boards_[i]->connection() == which.number) return true;
  return false;
}

BoardModel& Simulation::board(int i) {
  assert(i >= 0 && i < board_count());
  return *boards_[i];
}

std::unique_ptr<Simulation> start_simulation(const SimulationSetup& setup, std::string& error) {
  auto simulation = std::make_unique<Simulation>(setup.settings, setup.dir, setup.look_only);
  if (!simulation->ok()) {
    error = simulation->error();
    return nullptr;
  }
  return simulation;
}

}  // namespace sim
