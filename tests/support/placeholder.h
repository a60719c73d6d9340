// Images that hold the serial number's placeholder where a test puts it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "sernum/sernum.h"

inline std::vector<uint8_t> placeholder_bytes() {
  const auto* p = reinterpret_cast<const uint8_t*>(&SERNUM_PLACEHOLDER);
  return {p, p + sizeof SERNUM_PLACEHOLDER};
}

// size bytes of filler that holds no placeholder, with each copy at its
// offset, cut where the image ends.
inline std::vector<uint8_t> image_with(std::size_t size,
                                       const std::vector<std::pair<std::size_t, std::vector<uint8_t>>>& copies) {
  std::vector<uint8_t> image(size, 0x55);
  for (const auto& [at, bytes] : copies)
    for (std::size_t i = 0; i < bytes.size() && at + i < size; ++i) image[at + i] = bytes[i];
  return image;
}
