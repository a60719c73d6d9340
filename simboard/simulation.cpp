#include "simboard/simulation.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>

#include "simboard/attach_inprocess.h"
#include "simboard/state_files.h"
#include "usbdevice/identifiers.h"

namespace sim {

Simulation::Simulation(const Settings& settings, const std::string& dir) : settings_(settings), dir_(dir) {
  std::vector<uint8_t> eeprom(eeprom_size, 0xFF);
  if (!dir_.empty() && make_folder(dir_, error_) && read_image(dir_ + "/eeprom.bin", eeprom_size, eeprom, error_)) {
    auto trace_file = std::make_unique<TraceFile>();
    if (trace_file->open(dir_ + "/trace.log", error_)) trace_file_ = std::move(trace_file);
  }
  for (int i = 0; i < settings_.boards; ++i) {
    boards_.push_back(std::make_unique<BoardModel>(settings_, eeprom));
    boards_.back()->on_trace([this](const TraceEntry& entry) {
      if (!trace_file_ || trace_file_failed_ || trace_file_->append(entry)) return;
      // Said once: the run goes on, but its trace is incomplete.
      trace_file_failed_ = true;
      std::fprintf(stderr, "vellamor: simulated board: cannot write %s/trace.log\n", one_line(dir_).c_str());
    });
  }
}

Simulation::~Simulation() { save(); }

void Simulation::save() {
  if (dir_.empty() || !ok() || boards_.empty()) return;
  std::string error;
  if (!write_image(dir_, "eeprom.bin", boards_[0]->eeprom(), error) ||
      !write_image(dir_, "ram.bin", boards_[0]->program_memory(), error)) {
    std::fprintf(stderr, "vellamor: simulated board: %s\n", error.c_str());
  }
}

std::vector<BoardModel*> Simulation::boards_under(const usb::GUID& id) {
  std::vector<BoardModel*> found;
  usb::VendorProduct pair;
  if (!usb::vendor_product_for(id, pair)) return found;
  for (const std::unique_ptr<BoardModel>& b : boards_) {
    const usb::USB_DEVICE_DESCRIPTOR& d = b->presentation().descriptor;
    if (b->present() && d.idVendor == pair.vendor && d.idProduct == pair.product) found.push_back(b.get());
  }
  return found;
}

int Simulation::device_count(const usb::GUID& id) { return static_cast<int>(boards_under(id).size()); }

std::unique_ptr<usb::Port> Simulation::open(const usb::GUID& id, int number) {
  std::vector<BoardModel*> found = boards_under(id);
  if (number < 0 || number >= static_cast<int>(found.size())) return nullptr;
  return open_in_process(*found[number]);
}

BoardModel& Simulation::board(int i) {
  assert(i >= 0 && i < board_count());
  return *boards_[i];
}

std::unique_ptr<Simulation> start_simulation(std::string& error) {
  Settings settings;
  if (!parse_settings(std::getenv("VELLAMOR_SIM"), settings, error)) return nullptr;
  const char* dir = std::getenv("VELLAMOR_SIM_DIR");
  auto simulation = std::make_unique<Simulation>(settings, dir && *dir ? dir : "vellamor-sim");
  if (!simulation->ok()) {
    error = "VELLAMOR_SIM_DIR: " + simulation->error();
    return nullptr;
  }
  return simulation;
}

}  // namespace sim
