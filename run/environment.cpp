#include "run/environment.h"

#include <cstdlib>
#include <cstring>

#include "boardchoice/port_pin.h"
#include "console/failure.h"
#include "console/shown_text.h"

namespace {

// An empty value counts as unset: a caller may clear a setting so.
const char* value_of(const EnvironmentLookup& lookup, const char* name) {
  const char* value = lookup(name);
  return value != nullptr && *value != 0 ? value : nullptr;
}

// One of a setting's values, named in the order its message names them.
template <typename Choice>
struct Named {
  const char* text;
  Choice value;
};

// A setting that takes one of a few values; unset, `choice` stays as it is.
template <typename Choice>
bool read_choice(const EnvironmentLookup& lookup, const char* name, std::initializer_list<Named<Choice>> options,
                 Choice& choice, std::string& error) {
  const char* value = value_of(lookup, name);
  if (value == nullptr) return true;
  for (const Named<Choice>& option : options) {
    if (std::strcmp(value, option.text) != 0) continue;
    choice = option.value;
    return true;
  }
  // "is neither "a" nor "b"", or "is none of "a", "b" and "c"".
  std::string listed;
  std::size_t i = 0;
  for (const Named<Choice>& option : options) {
    listed += i == 0 ? "" : i + 1 < options.size() ? ", " : options.size() == 2 ? " nor " : " and ";
    listed += '"';
    listed += option.text;
    listed += '"';
    ++i;
  }
  error = setting_error(name, quoted(value) + (options.size() == 2 ? " is neither " : " is none of ") + listed);
  return false;
}

}  // namespace

bool read_environment(const EnvironmentLookup& lookup, Environment& environment, std::string& error) {
  Environment read;
  if (const char* record = value_of(lookup, "VELLAMOR_RECORD")) read.record = record;
  // Also where a /ser= serial stamped before is looked for.
  read.serial.record = read.record;
  if (const char* port = value_of(lookup, "VELLAMOR_PORT")) {
    if (!usb::is_port_name(port)) {
      error = setting_error("VELLAMOR_PORT", quoted(port) + " is no USB port name such as 1-4.2");
      return false;
    }
    read.port = port;
  }
  if (const char* lock_dir = value_of(lookup, "VELLAMOR_LOCK_DIR")) read.lock_dir = lock_dir;
  if (const char* backup = value_of(lookup, "VELLAMOR_BACKUP")) read.backup = backup;
  if (!read_choice(lookup, "VELLAMOR_BOARD", {{"sim", BoardChoice::sim}, {"usb", BoardChoice::usb}}, read.board, error))
    return false;
  // Read whichever board is chosen, so that a bad value is never a surprise later.
  std::string what;
  if (!sim::parse_settings(value_of(lookup, "VELLAMOR_SIM"), read.sim.settings, what)) {
    error = setting_error("VELLAMOR_SIM", what);
    return false;
  }
  const char* sim_dir = value_of(lookup, "VELLAMOR_SIM_DIR");
  read.sim.dir = sim_dir != nullptr ? sim_dir : default_sim_dir;
  if (!read_choice(lookup, "VELLAMOR_RECONNECT", {{"wait", Reconnect::wait}, {"poll", Reconnect::poll}}, read.reconnect,
                   error))
    return false;
  if (!read_choice(lookup, "VELLAMOR_SERIAL", {{"new", SerialSource::made}, {"keep", SerialSource::kept}},
                   read.serial.source, error))
    return false;
  if (!read_choice(lookup, "VELLAMOR_FINISHED",
                   {{"renew", FinishedBoard::renew}, {"keep", FinishedBoard::keep}, {"refuse", FinishedBoard::refuse}},
                   read.serial.finished, error))
    return false;
  // A finished board keeps its serial as every board does, unless refused.
  if (read.serial.source == SerialSource::kept && read.serial.finished == FinishedBoard::renew) {
    if (value_of(lookup, "VELLAMOR_FINISHED") != nullptr) {
      error =
          setting_error("VELLAMOR_FINISHED", "\"renew\" cannot be, as VELLAMOR_SERIAL=keep keeps every board's serial");
      return false;
    }
    read.serial.finished = FinishedBoard::keep;
  }
  if (!read_choice(lookup, "VELLAMOR_BARE_CHIP", {{"take", BareChip::take}, {"refuse", BareChip::refuse}},
                   read.bare_chip, error))
    return false;
  // Every FX2LP with an empty EEPROM presents the bare chip: only the one at
  // a run's own port may be taken.
  if (read.port.empty() && value_of(lookup, "VELLAMOR_BARE_CHIP") != nullptr && read.bare_chip == BareChip::take) {
    error = setting_error("VELLAMOR_BARE_CHIP",
                          "\"take\" needs VELLAMOR_PORT: a bare chip is taken only at the port "
                          "a run is pinned to");
    return false;
  }
  if (!read_choice(lookup, "VELLAMOR_CHECK", {{"yes", true}, {"no", false}}, read.check, error)) return false;
  environment = read;
  return true;
}

bool read_environment(Environment& environment, std::string& error) {
  return read_environment([](const char* name) { return static_cast<const char*>(std::getenv(name)); }, environment,
                          error);
}

Environment read_settings() {
  Environment environment;
  std::string error;
  if (read_environment(environment, error)) return environment;
  print_setting_error(error);
  std::exit(1);
}
