// Bytes that tell their places apart, for the image tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// `n` bytes from `first` on, each one more than the last.
inline std::vector<uint8_t> counting(std::size_t n, uint8_t first = 1) {
  std::vector<uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}
