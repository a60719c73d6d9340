#include "vellamor-station/configuration.h"

#include <algorithm>
#include <set>

#include "boardchoice/port_pin.h"
#include "childruns/station_text.h"
#include "console/shown_text.h"

namespace station {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool is_sha256(std::string_view v) {
  return v.size() == 64 && std::all_of(v.begin(), v.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// "VELLAMOR_BOARD VELLAMOR_RECONNECT VELLAMOR_SIM": the keys a run is given.
std::string passed_on_keys() {
  std::string keys;
  for (std::string_view key : passed_on) keys += (keys.empty() ? "" : " ") + std::string(key);
  return keys;
}

// A "#" after a blank: a comment to one reader, part of the value to another.
bool comment_after_blank(std::string_view v) {
  for (std::size_t i = 1; i < v.size(); ++i)
    if (v[i] == '#' && blank(v[i - 1])) return true;
  return false;
}

std::vector<std::string> words(std::string_view v) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && blank(v[i])) ++i;
    std::size_t end = i;
    while (end < v.size() && !blank(v[end])) ++end;
    if (end > i) out.emplace_back(v.substr(i, end - i));
    i = end;
  }
  return out;
}

// "95", "99.5": digits with at most one point, 0 to 100.
bool percent(std::string_view v, double& out) {
  if (v.empty() || v.size() > 8 || v.front() == '.' || v.back() == '.' || std::count(v.begin(), v.end(), '.') > 1 ||
      !std::all_of(v.begin(), v.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
    return false;
  double whole = 0, scale = 0;
  for (char c : v) {
    if (c == '.') {
      scale = 1;
      continue;
    }
    if (scale > 0) scale /= 10;
    whole = scale > 0 ? whole + (c - '0') * scale : whole * 10 + (c - '0');
  }
  if (whole > 100) return false;
  out = whole;
  return true;
}

constexpr std::string_view paths[] = {"ram_image", "eeprom_image", "station_folder", "record", "backup"};
constexpr std::string_view required[] = {"ram_image", "eeprom_image", "station_folder", "record"};

}  // namespace

bool Configuration::dry_run() const {
  const auto board = passed.find("VELLAMOR_BOARD");
  return board != passed.end() && board->second == "sim";
}

std::vector<std::string> read_configuration(std::string_view text, const std::string& where,
                                            Configuration& configuration, bool for_view) {
  Configuration read;
  std::vector<std::string> faults;
  std::map<std::string, int> line_of;
  const std::string file = shown(where);
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    auto fault = [&](const std::string& what) { faults.push_back(file + ":" + std::to_string(number) + ": " + what); };
    if (number == 1 && line.starts_with(byte_order_mark)) line.remove_prefix(byte_order_mark.size());
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trimmed(line);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      fault("\"" + shown(line) + "\" is not KEY=VALUE");
      continue;
    }
    const std::string key(trimmed(line.substr(0, equals)));
    const std::string_view value = trimmed(line.substr(equals + 1));
    const bool known = std::find(std::begin(paths), std::end(paths), key) != std::end(paths) ||
                       key == "ram_image_sha256" || key == "eeprom_image_sha256" || key == "rescue_ports" ||
                       key == "yield_threshold" || key == "eeprom_image_unbootable";
    const bool passes = std::find(std::begin(passed_on), std::end(passed_on), key) != std::end(passed_on);
    if (!known && !passes) {
      if (key.starts_with("VELLAMOR_"))
        fault(shown(key) + " is not passed on to the runs (only " + passed_on_keys() + ")");
      else
        fault("unknown key \"" + shown(key) + "\"");
      continue;
    }
    if (const auto first = line_of.find(key); first != line_of.end()) {
      fault(key + " given twice (first on line " + std::to_string(first->second) + ")");
      continue;
    }
    line_of[key] = number;
    if (value.empty()) {
      fault(key + " has no value");
    } else if (value.front() == '"' || value.front() == '\'') {
      fault(key + ": write the value without quotes");
    } else if (comment_after_blank(value)) {
      fault(key + ": a \"#\" after a blank in the value: a comment has a line of its own");
    } else if (std::any_of(value.begin(), value.end(), ascii_control)) {
      // A NUL byte too: the value is not joined around it.
      fault(key + ": a control character in the value");
    } else if (key.ends_with("_sha256")) {
      if (!is_sha256(value))
        fault(key + ": \"" + shown(value) + "\" is no SHA-256 (64 hexadecimal digits)");
      else
        (key == "ram_image_sha256" ? read.ram_image_sha256 : read.eeprom_image_sha256) = ascii_lower(value);
    } else if (key == "yield_threshold") {
      if (!percent(value, read.yield_threshold))
        fault("yield_threshold: \"" + shown(value) + "\" is no percentage (a number from 0 to 100, such as 95)");
    } else if (key == "eeprom_image_unbootable") {
      if (value != "yes" && value != "no") fault(key + ": \"" + shown(value) + "\" is neither \"yes\" nor \"no\"");
      read.eeprom_image_unbootable = value == "yes";
    } else if (key == "rescue_ports") {
      read.rescue_ports = words(value);
      read.rescue_ports_text = value;
      for (const std::string& port : read.rescue_ports)
        if (!usb::is_port_name(port)) fault("rescue_ports: \"" + shown(port) + "\" is no USB port name such as 1-4.2");
    } else if (passes) {
      read.settings.push_back(key + "=" + std::string(value));
      read.passed[key] = value;
    } else if (value.front() != '/') {
      fault(key + " must be an absolute path: \"" + shown(value) + "\"");
    } else {
      const std::string v(value);
      if (key == "ram_image") read.ram_image = v;
      if (key == "eeprom_image") read.eeprom_image = v;
      if (key == "station_folder") read.station_folder = v;
      if (key == "record") read.record = v;
      if (key == "backup") read.backup = v;
    }
  }
  for (std::string_view key : required)
    if (!for_view && line_of.count(std::string(key)) == 0) faults.push_back(file + ": no " + std::string(key));
  if (faults.empty()) configuration = read;
  return faults;
}

}  // namespace station
