// vellamor-board boot-image: a boot image for the EEPROM made from a
// firmware as the 8051 tool chains give it, a raw program image or Intel
// HEX, in records the chip's loader takes (fx2image/firmware_records.h).
#pragma once

#include <cstdint>

#include "usbdevice/protocol.h"

// What the boot image's header says.
struct BootImageHeader {
  fx2::VendorProduct pair = fx2::instrument;
  uint16_t device = 0x0000;
  uint8_t configuration = 0x00;  // fx2image's disconnect and 400 kHz bits
};

// Makes the boot image of `firmware` (Intel HEX by its name, else raw from
// 0, its trailing padding left out) and saves it as `out`, a new file,
// written whole; prints what it made as inspect does. Status 0 once it is
// saved; 1, with one line, for a firmware it cannot use or make a boot
// image of that fits the EEPROM, or an `out` it cannot save.
[[noreturn]] void run_boot_image(const char* firmware, const char* out, const BootImageHeader& header);
