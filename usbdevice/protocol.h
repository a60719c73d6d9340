// What the board and the command agree on: the vendor requests, the sizes
// of the chip's memories and of one transfer, and the vendor/product pairs
// the board can present. The command, the board model and the
// benches take them from here; tests write their own literals, so that a
// wrong value here is caught.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fx2 {

// Served by the chip itself, whatever runs: writes the data stage into the
// chip's memory at wValue (program memory, the data RAM, or CPUCS).
constexpr uint8_t request_firmware_load = 0xA0;
// Served by the firmware loaded into RAM: re-enumerate, and one block of
// the boot EEPROM at wValue, wIndex bytes.
constexpr uint8_t request_renumerate = 0xD3;
constexpr uint8_t request_eeprom = 0xD9;

// The CPU control and status register: 1 holds the 8051 in reset, 0 runs it.
constexpr uint16_t CPUCS = 0xE600;

constexpr std::size_t program_memory_size = 0x4000;  // 8051 addresses 0x0000 to 0x3FFF
constexpr std::size_t eeprom_size = 0x2000;          // the boot EEPROM
constexpr std::size_t ram_chunk_size = 0x400;        // bytes per 0xA0 transfer of the RAM image
constexpr std::size_t eeprom_block_size = 32;        // bytes per 0xD9 transfer
// The 8051's data RAM of 512 bytes, 0xE000 to 0xE1FF, which the chip's
// loader and 0xA0 write as they write program memory.
constexpr uint16_t data_ram_address = 0xE000;
constexpr std::size_t data_ram_size = 0x200;

// The same as the requests count bytes: USBDEVICE takes lengths as int32_t.
constexpr int32_t program_memory_bytes = static_cast<int32_t>(program_memory_size);
constexpr int32_t eeprom_bytes = static_cast<int32_t>(eeprom_size);
constexpr int32_t ram_chunk_bytes = static_cast<int32_t>(ram_chunk_size);
constexpr int32_t eeprom_block_bytes = static_cast<int32_t>(eeprom_block_size);

struct VendorProduct {
  uint16_t vendor;
  uint16_t product;
  // The one comparison of two pairs.
  bool operator==(const VendorProduct&) const = default;
};

constexpr VendorProduct instrument = {0x16D0, 0x05B4};  // the instrument's firmware
constexpr VendorProduct maker = {0x151F, 0x0023};       // the board maker's firmware
// The chip itself, with no boot image in its EEPROM: every FX2LP so left
// presents it, whoever's device it is.
constexpr VendorProduct bare_chip = {0x04B4, 0x8613};

}  // namespace fx2
