// The ports a bus lists under an identifier, for tests that hold a bus to
// the boards it lets a run see.
#pragma once

#include <string>
#include <vector>

#include "usbdevice/bus.h"

// In the order the bus opens them.
inline std::vector<std::string> ports_listed(usb::Bus& bus, const usb::GUID& id) {
  std::vector<std::string> ports;
  for (const usb::Enumeration& e : bus.enumerations(id)) ports.push_back(e.port);
  return ports;
}
