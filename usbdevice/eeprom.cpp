// The boot EEPROM, reached through request 0xD9 of the loaded firmware.
#include "usbdevice/protocol.h"
#include "usbdevice/usbdevice.h"

namespace {
constexpr uint8_t eeprom_request = fx2::request_eeprom;
}  // namespace

bool USBDEVICE::transfer_EEPROM(int direction, uint8_t* data, int32_t length, uint32_t address) {
  const bool writing = direction == 0;
  if (length > fx2::eeprom_bytes || address % fx2::eeprom_block_size != 0) {
    message(4, writing ? "Bad EEPROM write parameters" : "Bad EEPROM read parameters");
    return false;
  }
  while (length > 0) {
    int32_t n = length < fx2::eeprom_block_bytes ? length : fx2::eeprom_block_bytes;
    int32_t moved = n;
    bool ok = vendor_request(direction, eeprom_request, static_cast<uint16_t>(address), static_cast<uint16_t>(n))
                  .transfer(data, moved);
    // A block that moves nothing would be asked for again for ever, and a
    // count beyond the block cannot be trusted: both end the transfer.
    if (!ok || moved <= 0 || moved > n) {
      message(4, writing ? "EEPROM write failure" : "EEPROM read error");
      return false;
    }
    address += static_cast<uint32_t>(moved);
    data += moved;
    length -= moved;
    if (eeprom_moved) eeprom_moved(moved);
  }
  return true;
}

bool USBDEVICE::write_EEPROM(const uint8_t* data, int32_t length, uint32_t address) {
  // An OUT transfer only reads the buffer.
  return transfer_EEPROM(0, const_cast<uint8_t*>(data), length, address);
}

bool USBDEVICE::write_EEPROM_header_last(const uint8_t* data, int32_t length) {
  // Refused whole, with write_EEPROM's message, before byte 0 is touched.
  if (length > fx2::eeprom_bytes) return write_EEPROM(data, length, 0);
  if (length <= 0) return true;
  // An erased byte: the chip's loader starts nothing from it.
  const uint8_t no_boot_mark = 0xFF;
  const int32_t first_block = length < fx2::eeprom_block_bytes ? length : fx2::eeprom_block_bytes;
  return write_EEPROM(&no_boot_mark, 1, 0) &&
         write_EEPROM(data + first_block, length - first_block, static_cast<uint32_t>(fx2::eeprom_block_bytes)) &&
         write_EEPROM(data, first_block, 0);
}

bool USBDEVICE::read_EEPROM(uint8_t* data, int32_t length, uint32_t address) {
  return transfer_EEPROM(1, data, length, address);
}
