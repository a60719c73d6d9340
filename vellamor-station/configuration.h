// The station's configuration: KEY=VALUE lines, read as text and never
// run, each value one value. What each key means is in vellamor-station(1).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace station {

// The settings a station passes on to every run; the port and the record
// are its own.
inline constexpr std::string_view passed_on[] = {"VELLAMOR_BOARD", "VELLAMOR_RECONNECT", "VELLAMOR_SIM"};

// A configuration larger than this is none.
constexpr long long max_configuration_bytes = 65536;

struct Configuration {
  std::string ram_image;
  std::string eeprom_image;
  std::string station_folder;
  std::string record;
  std::string ram_image_sha256;  // lower-case; empty: not pinned
  std::string eeprom_image_sha256;
  std::string backup;  // empty: nothing kept
  // eeprom_image_unbootable=yes: an EEPROM image the chip would not boot
  // (never comes up from, or holds no boot image) is run all the same.
  bool eeprom_image_unbootable = false;
  std::vector<std::string> rescue_ports;      // where a bare chip is taken
  std::string rescue_ports_text;              // as written, for check
  std::vector<std::string> settings;          // KEY=VALUE of passed_on, in their order in the file
  std::map<std::string, std::string> passed;  // the same by key
  double yield_threshold = -1;                // percent; below 0: none (the view marks no station)

  // VELLAMOR_BOARD=sim: every run on the simulated board.
  bool dry_run() const;
};

// Reads the configuration's text; `where` names the file in the faults.
// Each fault is one line without the program's name ("FILE:6: unknown key
// "images""), every fault of the text in turn, and the required keys
// missing after them; `configuration` is complete only without faults.
// Read for the view alone (`for_view`), no key is required.
std::vector<std::string> read_configuration(std::string_view text, const std::string& where,
                                            Configuration& configuration, bool for_view = false);

}  // namespace station
