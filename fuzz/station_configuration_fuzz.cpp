// The station's configuration from any bytes. Held: each fault is one line
// that names the file, with no control byte in it; a configuration taken
// has its four paths absolute, no value with a control byte or a "#" after
// a blank, every rescue port a port name, and settings passed on only of
// the three the station passes.
#include <cstdint>
#include <string>
#include <string_view>

#include "boardchoice/port_pin.h"
#include "fuzz/property.h"
#include "vellamor-station/configuration.h"

namespace {

bool clean(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  station::Configuration config;
  const std::vector<std::string> faults = station::read_configuration(text, "f.conf", config);
  for (const std::string& f : faults) {
    PROPERTY(f.starts_with("f.conf"));
    PROPERTY(clean(f));
  }
  if (!faults.empty()) return 0;
  for (const std::string* path : {&config.ram_image, &config.eeprom_image, &config.station_folder, &config.record}) {
    PROPERTY(path->starts_with('/'));
    PROPERTY(clean(*path));
    PROPERTY(path->find(" #") == std::string::npos && path->find("\t#") == std::string::npos);
  }
  PROPERTY(config.backup.empty() || config.backup.starts_with('/'));
  for (const std::string& port : config.rescue_ports) PROPERTY(usb::is_port_name(port));
  for (const auto& [key, value] : config.passed) {
    PROPERTY(key == "VELLAMOR_BOARD" || key == "VELLAMOR_RECONNECT" || key == "VELLAMOR_SIM");
    PROPERTY(!value.empty() && clean(value));
  }
  return 0;
}
