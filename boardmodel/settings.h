// How the simulated boards are set up: what they present at the start, what
// the loaded firmware comes back as, and the faults they show. Read from a
// comma-separated KEY=VALUE text (the VELLAMOR_SIM variable).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// What a board presents on the bus.
enum class Firmware {
  oem,         // the board maker's: 151F:0023
  instrument,  // the instrument's: 16D0:05B4 with three bulk endpoints
};

// What the loaded firmware comes back as once it re-enumerates.
enum class AfterLoad { instrument, oem, gone };

// Another board plugged in at a board's port in its stead, as its loaded
// firmware re-enumerates: none, a finished board (its EEPROM holds the
// instrument's boot image), or a new board of the maker's.
enum class Replacement { none, finished, maker };

constexpr int max_boards = 16;
// 15 IN and 15 OUT endpoints is all an interface setting can have.
constexpr int max_endpoints = 30;
// A string descriptor holds at most 126 characters (bLength 254).
constexpr std::size_t max_serial_chars = 126;
// A minute: far past the ten seconds a run gives the board to come back.
constexpr int max_back_after_ms = 60000;
constexpr int max_ignored_renumerates = 255;

struct Settings {
  int boards = 1;                                // boards=N, alike boards present
  std::optional<Firmware> start;                 // start=oem|instrument, whatever the EEPROM; unset: as it boots
  int endpoints = 0;                             // endpoints=N, alternate setting 1 of the maker's firmware
  std::string serial = "SIM00001";               // serial=TEXT, of a new board's maker firmware and of start
  bool iserial = true;                           // iserial=0: no serial-number string there
  bool wait = true;                              // wait=0: no reconnection sleeps
  AfterLoad after_load = AfterLoad::instrument;  // after_load=instrument|oem|gone
  std::optional<uint16_t> ram_accept;            // ram_accept=N, bytes taken per 0xA0 transfer
  std::optional<uint16_t> eeprom_block;          // eeprom_block=N, bytes moved per 0xD9 transfer
  std::optional<uint16_t> fail_write_at;         // fail_write_at=ADDR, the 0xD9 write covering it stalls
  std::optional<uint16_t> fail_read_at;          // fail_read_at=ADDR, the 0xD9 read covering it stalls
  std::optional<uint16_t> hang_read_at;          // hang_read_at=ADDR, the 0xD9 read covering it is never answered
  std::optional<uint16_t>
      unplug_write_at;  // unplug_write_at=ADDR, the board leaves the bus at the 0xD9 write covering it
  // unplug_at=N, the board leaves the bus as its N-th 0xD9 request, counted from 1 either way, arrives
  std::optional<uint16_t> unplug_at;
  // kill_at=N, the run that holds the board in its process is killed (SIGKILL) as that request arrives
  std::optional<uint16_t> kill_at;
  std::optional<uint16_t> stuck_at;             // stuck_at=ADDR, that EEPROM byte reads back inverted
  bool stall_read = false;                      // stall_read=1: 0xD9 reads succeed and move nothing
  int back_after = 0;                           // back_after=MS, off the bus that long after 0xD3
  int ignore_renumerate = 0;                    // ignore_renumerate=N, the first N 0xD3 acknowledged, no more
  Replacement replaced_by = Replacement::none;  // replaced_by=finished|maker, in its stead at the re-enumeration
  std::string replacement_serial = "SIM00002";  // replacement_serial=TEXT, the serial that board presents
  bool swap = false;  // swap=1: the first two boards trade ports as the first one re-enumerates
};

// Fills `out` from `text` (null or empty: all defaults). Empty items, as
// left by a trailing comma, are skipped; a key given twice takes the last
// value. On an unknown key or value, or swap=1 with fewer than two boards,
// `error` gets one line that names it (without the setting's name) and the
// result is false.
bool parse_settings(const char* text, Settings& out, std::string& error);

}  // namespace sim
