// The records of a boot image that loads a firmware: the firmware's bytes
// as a tool chain gives them, cut into records the loader takes, then the
// record that starts the 8051.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fx2image/boot_image.h"

namespace fx2image {

// A span of memory no record boundary may fall inside, such as a
// serial-number placeholder, which a remaster stamps in the image only
// when it finds it whole.
struct Whole {
  uint32_t address;
  std::size_t length;
};

// The loads of a boot image for `runs`, runs of adjacent firmware bytes at
// their addresses (in the order given): each run in records of at most
// max_record_length bytes, a record ended early where it would cut one of
// `whole` (each shorter than a record), then one byte of 0 into CPUCS,
// which starts the 8051. Runs of no bytes give no record.
std::vector<Load> firmware_loads(const std::vector<Load>& runs, const std::vector<Whole>& whole = {});

}  // namespace fx2image
