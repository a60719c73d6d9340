// The simulated bus: `boards` alike board models, attached in process, with
// their state kept in a folder. Chosen instead of libusb for demos, dry runs
// and the end-to-end tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "boardmodel/board_model.h"
#include "boardmodel/settings.h"
#include "timeutil/sleep.h"
#include "usbdevice/bus.h"

namespace sim {

class TraceFile;
class EepromFile;

class Simulation : public usb::Bus {
 public:
  // `dir` empty: no state files (tests); else the folder for the boards'
  // EEPROMs, ram.bin and trace.log, made when missing. Board 0 starts with
  // the EEPROM of eeprom.bin, each other board with its own file, named by
  // its port (eeprom-1-2.bin), and boots from it; a board without its file
  // (or without a folder) is new, with the maker's EEPROM. The trace file
  // gets the requests of all boards. `look_only`: for a look at what the
  // boards present, by a program that runs none of them; the folder is read
  // and nothing in it is made or written.
  Simulation(const Settings& settings, const std::string& dir, bool look_only = false);
  // Writes back the EEPROM of each board that the run changed, and of each
  // whose file is missing; ram.bin holds board 0's program memory. Each
  // EEPROM write a board acknowledges is in its file at once, so a run
  // killed leaves what a real board would hold.
  ~Simulation() override;
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  // False with `error` set when the folder or its files could not be used.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // The time the boards and the host share: the machine's, or with wait=0
  // the boards' own, which passes at once when the host sleeps.
  WaitClock& clock();

  // Device `number` is the number-th board present under the identifier's
  // vendor/product pair, in board order.
  std::unique_ptr<usb::Port> open(const usb::GUID& id, int number) override;
  std::unique_ptr<usb::Port> open_at(const usb::GUID& id, const std::string& port) override;
  // Board i stands at port 1-(i+1), whatever it presents, numbered by its
  // model's connection; with swap=1 the first two trade ports once the
  // first has re-enumerated (or left the bus), the second as it enumerates
  // anew there.
  std::vector<usb::Enumeration> enumerations(const usb::GUID& id) override;
  bool opens(const usb::GUID& id, const usb::Enumeration& which) override;
  bool simulated() const override { return true; }

  BoardModel& board(int i);
  int board_count() const { return static_cast<int>(boards_.size()); }

 private:
  // Indices of the boards present under the identifier's pair, in board order.
  std::vector<int> boards_under(const usb::GUID& id);
  void save();
  void follow_swap();
  // Board i's EEPROM file takes what the board acknowledged of a write.
  void keep_eeprom_write(int i, const TraceEntry& entry);

  // Time that passes only when the host sleeps.
  class SimulatedTime : public WaitClock {
   public:
    void sleep_ms(unsigned ms) override;
    uint64_t now_ms() override { return now_; }

   private:
    uint64_t now_ = 0;
  };

  Settings settings_;
  SimulatedTime simulated_time_;
  std::string dir_;
  std::string error_;
  std::vector<std::unique_ptr<BoardModel>> boards_;
  std::vector<std::string> ports_;  // where each board stands now
  bool swapped_ = false;
  bool looking_;
  std::vector<std::vector<uint8_t>> eeproms_at_start_;  // as each board's file gave it
  std::unique_ptr<TraceFile> trace_file_;               // null without a folder
  bool trace_file_failed_ = false;
  std::vector<std::unique_ptr<EepromFile>> eeprom_files_;  // one a board; none without a folder
  bool eeprom_file_failed_ = false;
};

// What a run starts the simulation from: VELLAMOR_SIM and VELLAMOR_SIM_DIR.
struct SimulationSetup {
  Settings settings;
  std::string dir;
  bool look_only = false;  // as the constructor's
};

// The simulation of `setup`; null with `error` set (one line) when its
// folder cannot be used.
std::unique_ptr<Simulation> start_simulation(const SimulationSetup& setup, std::string& error);

}  // namespace sim
