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
  if (const char* board = value_of(lookup, "VELLAMOR_BOARD")) {
    if (std::strcmp(board, "sim") == 0) {
      read.board = BoardChoice::sim;
    } else if (std::strcmp(board, "usb") != 0) {
      error = setting_error("VELLAMOR_BOARD", quoted(board) + " is neither \"sim\" nor \"usb\"");
      return false;
    }
  }
  // Read whichever board is chosen, so that a bad value is never a surprise later.
  std::string what;
  if (!sim::parse_settings(value_of(lookup, "VELLAMOR_SIM"), read.sim.settings, what)) {
    error = setting_error("VELLAMOR_SIM", what);
    return false;
  }
  const char* sim_dir = value_of(lookup, "VELLAMOR_SIM_DIR");
  read.sim.dir = sim_dir != nullptr ? sim_dir : "vellamor-sim";
  if (const char* reconnect = value_of(lookup, "VELLAMOR_RECONNECT")) {
    if (std::strcmp(reconnect, "poll") == 0) {
      read.reconnect = Reconnect::poll;
    } else if (std::strcmp(reconnect, "wait") != 0) {
      error = setting_error("VELLAMOR_RECONNECT", quoted(reconnect) + " is neither \"wait\" nor \"poll\"");
      return false;
    }
  }
  environment = read;
  return true;
}

bool read_environment(Environment& environment, std::string& error) {
  return read_environment([](const char* name) { return static_cast<const char*>(std::getenv(name)); }, environment,
                          error);
}
