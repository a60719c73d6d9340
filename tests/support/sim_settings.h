// The simulated board's settings from their text, as VELLAMOR_SIM gives
// them; a text the settings refuse fails the test with the reason.
#pragma once

#include <stdexcept>
#include <string>

#include "boardmodel/settings.h"

inline sim::Settings settings_of(const std::string& text) {
  sim::Settings s;
  std::string error;
  if (!sim::parse_settings(text.c_str(), s, error)) throw std::invalid_argument("settings \"" + text + "\": " + error);
  return s;
}
