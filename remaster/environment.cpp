#include "remaster/environment.h"

#include <cstdlib>
#include <cstring>

#include "console/failure.h"
#include "console/shown_text.h"
#include "usbdevice/port_pin.h"

namespace {

// An empty value counts as unset: a station's scripts clear a setting so.
const char* value_of(const EnvironmentLookup& lookup, const char* name) {
  const char* value = lookup(name);
  return value != nullptr && *value != 0 ? value : nullptr;
}

// Built by appending: GCC 12 warns falsely on a literal + string here.
std::string quoted(const char* value) {
  std::string q = "\"";
  q += shown_text(value);
  q += '"';
  return q;
}

// One of a setting's two values, named in the order its message names them.
template <typename Choice>
struct Named {
  const char* text;
  Choice value;
};

// A setting that takes one of two values; unset, `choice` stays as it is.
template <typename Choice>
bool read_choice(const EnvironmentLookup& lookup, const char* name, Named<Choice> one, Named<Choice> other,
                 Choice& choice, std::string& error) {
  const char* value = value_of(lookup, name);
  if (value == nullptr) return true;
  for (const Named<Choice>& option : {one, other}) {
    if (std::strcmp(value, option.text) != 0) continue;
    choice = option.value;
    return true;
  }
  error = setting_error(name, quoted(value) + " is neither \"" + one.text + "\" nor \"" + other.text + "\"");
  return false;
}

}  // namespace

bool read_environment(const EnvironmentLookup& lookup, Environment& environment, std::string& error) {
  Environment read;
  if (const char* record = value_of(lookup, "VELLAMOR_RECORD")) read.record = record;
  if (const char* port = value_of(lookup, "VELLAMOR_PORT")) {
    if (!usb::is_port_name(port)) {
      error = setting_error("VELLAMOR_PORT", quoted(port) + " is no USB port name such as 1-4.2");
      return false;
    }
    read.port = port;
  }
  if (const char* lock_dir = value_of(lookup, "VELLAMOR_LOCK_DIR")) read.lock_dir = lock_dir;
  if (!read_choice(lookup, "VELLAMOR_BOARD", {"sim", BoardChoice::sim}, {"usb", BoardChoice::usb}, read.board, error))
    return false;
  // Read whichever board is chosen, so that a bad value is never a surprise later.
  std::string what;
  if (!sim::parse_settings(value_of(lookup, "VELLAMOR_SIM"), read.sim.settings, what)) {
    error = setting_error("VELLAMOR_SIM", what);
    return false;
  }
  const char* sim_dir = value_of(lookup, "VELLAMOR_SIM_DIR");
  read.sim.dir = sim_dir != nullptr ? sim_dir : "vellamor-sim";
  if (!read_choice(lookup, "VELLAMOR_RECONNECT", {"wait", Reconnect::wait}, {"poll", Reconnect::poll}, read.reconnect,
                   error))
    return false;
  environment = read;
  return true;
}

bool read_environment(Environment& environment, std::string& error) {
  return read_environment([](const char* name) { return static_cast<const char*>(std::getenv(name)); }, environment,
                          error);
}
