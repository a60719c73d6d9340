#include "fx2image/firmware_records.h"

#include <algorithm>

#include "usbdevice/protocol.h"

namespace fx2image {

namespace {

// Where the record that starts at `from` ends, at most at `end`.
uint32_t record_end(uint32_t from, uint32_t end, const std::vector<Whole>& whole) {
  uint32_t to = std::min<uint32_t>(end, from + static_cast<uint32_t>(max_record_length));
  // Until no span is cut: an earlier end may cut a span the first did not.
  for (bool moved = true; moved;) {
    moved = false;
    for (const Whole& w : whole)
      if (w.address > from && w.address < to && w.address + w.length > to) {
        to = w.address;
        moved = true;
      }
  }
  return to;
}

}  // namespace

std::vector<Load> firmware_loads(const std::vector<Load>& runs, const std::vector<Whole>& whole) {
  std::vector<Load> loads;
  for (const Load& run : runs) {
    const uint32_t end = run.address + static_cast<uint32_t>(run.bytes.size());
    for (uint32_t from = run.address; from < end;) {
      const uint32_t to = record_end(from, end, whole);
      const auto first = run.bytes.begin() + (from - run.address);
      loads.push_back({static_cast<uint16_t>(from), std::vector<uint8_t>(first, first + (to - from))});
      from = to;
    }
  }
  loads.push_back({fx2::CPUCS, {0x00}});
  return loads;
}

}  // namespace fx2image
