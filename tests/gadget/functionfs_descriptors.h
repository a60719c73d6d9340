// What FunctionFS is told of the board's function: the interface and
// endpoint descriptors of the configuration the board model presents, at
// full and high speed, and no strings of its own.
#pragma once

#include <cstdint>
#include <vector>

namespace gadget {

// The descriptors blob, written first to a fresh ep0. It asks for every
// control request the composite layer does not answer, whatever its
// recipient and before a configuration is chosen: the board's vendor
// requests go to the device.
// `configuration` is the board model's configuration descriptor with all
// that follows it (sim::configuration_bytes).
std::vector<uint8_t> function_descriptors(const std::vector<uint8_t>& configuration);
// The strings blob that follows it: none.
std::vector<uint8_t> function_strings();

}  // namespace gadget
