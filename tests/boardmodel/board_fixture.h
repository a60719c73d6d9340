// A board model driven by the requests the host sends it.
#pragma once

#include <memory>
#include <vector>

#include "boardmodel/board_model.h"
#include "boardmodel/maker_eeprom.h"

namespace sim {

inline usb::SetupPacket vendor(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length) {
  return usb::SetupPacket{type, request, value, index, length};
}

class Board {
 public:
  // A new board, its maker's firmware in its EEPROM.
  explicit Board(const Settings& settings = Settings()) : model(settings, maker_eeprom(settings)) {}

  int request(const usb::SetupPacket& setup, uint8_t* data = nullptr) {
    return model.control_transfer(model.connection(), setup, data);
  }
  int write_memory(uint16_t address, std::vector<uint8_t> bytes) {
    return request(vendor(0x40, 0xA0, address, 0, static_cast<uint16_t>(bytes.size())), bytes.data());
  }
  int hold() { return write_memory(0xE600, {0x01}); }
  int release() { return write_memory(0xE600, {0x00}); }
  int renumerate() { return request(vendor(0x40, 0xD3, 0, 0, 0)); }
  int write_eeprom(uint16_t address, std::vector<uint8_t> bytes) {
    uint16_t n = static_cast<uint16_t>(bytes.size());
    return request(vendor(0x40, 0xD9, address, n, n), bytes.data());
  }
  int read_eeprom(uint16_t address, std::vector<uint8_t>& bytes) {
    uint16_t n = static_cast<uint16_t>(bytes.size());
    return request(vendor(0xC0, 0xD9, address, n, n), bytes.data());
  }
  // The host's RAM load: hold, the image from address 0, release.
  void load(std::vector<uint8_t> image) {
    hold();
    write_memory(0, std::move(image));
    release();
  }

  BoardModel model;
};

}  // namespace sim
