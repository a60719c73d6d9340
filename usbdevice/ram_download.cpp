// Loading the RAM image into the 8051 while it is held in reset, and
// having the loaded firmware re-enumerate.
#include "usbdevice/protocol.h"
#include "usbdevice/usbdevice.h"

namespace {
constexpr uint8_t firmware_load = fx2::request_firmware_load;
}  // namespace

bool USBDEVICE::write_CPUCS(uint8_t value) {
  uint8_t byte = value;
  int32_t length = 1;
  return vendor_request(0, firmware_load, fx2::CPUCS, 0).write(&byte, length) && length == 1;
}

bool USBDEVICE::hold_8051_reset() { return write_CPUCS(1); }

bool USBDEVICE::release_8051_reset() { return write_CPUCS(0); }

bool USBDEVICE::write_8051_RAM(const uint8_t* data, int32_t length) {
  if (length > fx2::program_memory_bytes) {
    message(4, "RAM image too large");
    return false;
  }
  for (int32_t offset = 0; offset < length;) {
    int32_t n = length - offset < fx2::ram_chunk_bytes ? length - offset : fx2::ram_chunk_bytes;
    int32_t moved = n;
    // An OUT transfer only reads the buffer.
    vendor_request(0, firmware_load, static_cast<uint16_t>(offset), 0)
        .write(const_cast<uint8_t*>(data + offset), moved);
    if (moved != n) {
      message(4, "Incomplete RAM write (%d vs %d)", moved, n);
      return false;
    }
    offset += n;
  }
  return true;
}

bool USBDEVICE::renumerate() {
  int32_t length = 0;
  return vendor_request(0, fx2::request_renumerate, 0, 0).write(nullptr, length);
}
