// What FunctionFS is told of the board's function: interface 0 with its
// alternate settings 0 (no endpoints) and 1 (the endpoints the board model
// presents), at full and high speed, and no strings of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "usbdevice/bus.h"

namespace gadget {

// The descriptors blob, written first to a fresh ep0. It asks for every
// control request the composite layer does not answer, whatever its
// recipient and before a configuration is chosen: the board's vendor
// requests go to the device.
std::vector<uint8_t> function_descriptors(const std::vector<usb::EndpointInfo>& endpoints);
// The strings blob that follows it: none.
std::vector<uint8_t> function_strings();

}  // namespace gadget
