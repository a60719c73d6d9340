#include "boardmodel/maker_eeprom.h"

#include "boardmodel/board_model.h"
#include "fx2image/boot_image.h"
#include "fx2image/firmware_records.h"
#include "usbdevice/protocol.h"

namespace sim {

namespace {

std::vector<uint8_t> boot_eeprom(fx2::VendorProduct pair, uint16_t device, const Settings& settings) {
  // An endless loop at the reset vector (SJMP to itself), the language IDs
  // and the serial-number string: all the board model reads of a firmware.
  std::vector<uint8_t> firmware{0x80, 0xFE, 0x04, 0x03, 0x09, 0x04};
  if (settings.iserial) {
    // A firmware's serial is read from a descriptor no longer than the placeholder.
    const std::string serial = settings.serial.substr(0, max_firmware_serial_chars);
    firmware.push_back(static_cast<uint8_t>(2 + 2 * serial.size()));
    firmware.push_back(3);
    // Narrow text becomes UTF-16 by zero extension, as the host narrows it back.
    for (unsigned char c : serial) firmware.insert(firmware.end(), {c, 0});
  }
  const fx2image::Header header{fx2image::load_mark, pair.vendor, pair.product, device, 0x00};
  std::vector<uint8_t> eeprom = fx2image::boot_image(header, fx2image::firmware_loads({{0x0000, firmware}}));
  eeprom.resize(fx2::eeprom_size, 0xFF);
  return eeprom;
}

}  // namespace

std::vector<uint8_t> maker_eeprom(const Settings& settings) { return boot_eeprom(fx2::maker, 0x0001, settings); }

std::vector<uint8_t> finished_eeprom(const Settings& settings) {
  return boot_eeprom(fx2::instrument, 0x0100, settings);
}

}  // namespace sim
