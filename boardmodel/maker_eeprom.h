// The EEPROM a simulated board comes with from its maker, or from a
// remaster: a small boot image of the firmware, so that what the board is
// at power-up is what its EEPROM says, as on a real board.
#pragma once

#include <cstdint>
#include <vector>

#include "boardmodel/settings.h"

namespace sim {

// eeprom_size bytes: a 0xC2 image of 151F:0023 whose firmware holds the
// settings' serial as its serial-number string (none with iserial=0; its
// first 32 characters, and none for an empty one, as find_serial_descriptor
// reads them), then the erased bytes. It stays shorter than the smallest
// image the command writes while the serial has at most 21 characters, so
// a remaster leaves nothing of it behind.
std::vector<uint8_t> maker_eeprom(const Settings& settings);

// The same for the instrument, 16D0:05B4: the EEPROM of a finished board,
// whose firmware serves 0xD3 and 0xD9 and presents the settings' serial.
std::vector<uint8_t> finished_eeprom(const Settings& settings);

}  // namespace sim
