// The example images of the sources, as the tests read them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The bytes of examples/`name`; none when it cannot be read.
std::vector<uint8_t> example_file(const std::string& name);
