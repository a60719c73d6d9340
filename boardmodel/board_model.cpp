#include "boardmodel/board_model.h"

#include <algorithm>
#include <cassert>

#include "boardmodel/maker_eeprom.h"
#include "fx2image/boot_image.h"

namespace sim {

namespace {

constexpr uint8_t vendor_out = 0x40;
constexpr uint8_t vendor_in = 0xC0;
constexpr uint8_t bulk = 0x02;
// A real chip gives its revision here, 0xA0nn, which is no BCD number: the
// kernel's gadget could not present it, and nothing depends on it.
constexpr uint16_t bare_chip_device = 0x0001;

fx2::VendorProduct pair_of(Firmware firmware) {
  return firmware == Firmware::instrument ? fx2::instrument : fx2::maker;
}

// What every presentation shares; no strings.
Presentation device_of(fx2::VendorProduct pair, uint16_t bcd_device) {
  Presentation p{};
  usb::USB_DEVICE_DESCRIPTOR& d = p.descriptor;
  d.bLength = 0x12;
  d.bDescriptorType = 0x01;
  d.bcdUSB = 0x0200;
  d.bDeviceClass = 0xFF;
  d.bDeviceSubClass = 0xFF;
  d.bDeviceProtocol = 0xFF;
  d.bMaxPacketSize0 = 0x40;
  d.idVendor = pair.vendor;
  d.idProduct = pair.product;
  d.bcdDevice = bcd_device;
  d.bNumConfigurations = 1;
  return p;
}

// The chip with no firmware running, as its own logic enumerates it: no
// strings, the bulk endpoints of its default setting 1.
Presentation present_chip(fx2::VendorProduct pair, uint16_t bcd_device) {
  Presentation p = device_of(pair, bcd_device);
  p.alt_settings[1] = {{0x01, bulk, 512}, {0x81, bulk, 512}, {0x02, bulk, 512},
                       {0x04, bulk, 512}, {0x86, bulk, 512}, {0x88, bulk, 512}};
  return p;
}

// A firmware that presents the instrument's pair has its endpoints; any
// other is taken for the board maker's.
Presentation present_as(fx2::VendorProduct pair, int endpoints, bool has_serial, const std::u16string& serial) {
  const bool instrument = pair == fx2::instrument;
  Presentation p = device_of(pair, instrument ? 0x0100 : 0x0001);
  usb::USB_DEVICE_DESCRIPTOR& d = p.descriptor;
  d.iManufacturer = 1;
  d.iProduct = 2;
  d.iSerialNumber = has_serial ? 3 : 0;
  if (has_serial) p.serial = serial.substr(0, usb::max_serial_units);
  if (instrument) {
    p.alt_settings[1] = {{0x02, bulk, 512}, {0x86, bulk, 512}, {0x88, bulk, 512}};
  } else {
    for (int i = 0; i < endpoints; ++i) {
      uint8_t number = static_cast<uint8_t>(1 + i / 2);
      p.alt_settings[1].push_back({static_cast<uint8_t>(i % 2 ? 0x80 | number : number), bulk, 512});
    }
  }
  return p;
}

// A unit the command can stamp: one narrow byte, zero-extended; any byte
// but the terminator.
bool stamped_unit(uint8_t low, uint8_t high) { return high == 0 && low != 0; }

void put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

std::vector<uint8_t> device_descriptor_bytes(const Presentation& p) {
  const usb::USB_DEVICE_DESCRIPTOR& d = p.descriptor;
  auto low = [](uint16_t v) { return static_cast<uint8_t>(v & 0xFF); };
  auto high = [](uint16_t v) { return static_cast<uint8_t>(v >> 8); };
  return {d.bLength,         d.bDescriptorType, low(d.bcdUSB),       high(d.bcdUSB),    d.bDeviceClass,
          d.bDeviceSubClass, d.bDeviceProtocol, d.bMaxPacketSize0,   low(d.idVendor),   high(d.idVendor),
          low(d.idProduct),  high(d.idProduct), low(d.bcdDevice),    high(d.bcdDevice), d.iManufacturer,
          d.iProduct,        d.iSerialNumber,   d.bNumConfigurations};
}

std::vector<uint8_t> configuration_bytes(const Presentation& p) {
  // Configuration 1, one interface, bus-powered at 100 mA.
  std::vector<uint8_t> b{9, 2, 0, 0, 1, 1, 0, 0x80, 50};
  for (uint8_t alt = 0; alt < 2; ++alt) {
    const std::vector<usb::EndpointInfo>& eps = p.alt_settings[alt];
    // Vendor-specific class, subclass and protocol.
    b.insert(b.end(), {9, 4, 0, alt, static_cast<uint8_t>(eps.size()), 0xFF, 0xFF, 0xFF, 0});
    for (const usb::EndpointInfo& e : eps) {
      b.insert(b.end(), {7, 5, e.bEndpointAddress, e.bmAttributes});
      put16(b, e.wMaxPacketSize);
      b.push_back(0);
    }
  }
  b[2] = static_cast<uint8_t>(b.size() & 0xFF);
  b[3] = static_cast<uint8_t>(b.size() >> 8);
  return b;
}

bool find_serial_descriptor(const std::vector<uint8_t>& memory, std::u16string& serial) {
  for (std::size_t at = 0; at + 1 < memory.size(); ++at) {
    std::size_t length = memory[at];
    if (memory[at + 1] != 3 || length % 2 != 0 || length < 4 || length > 2 + 2 * max_firmware_serial_chars) continue;
    if (at + length > memory.size()) continue;
    std::u16string text;
    for (std::size_t i = at + 2; i < at + length; i += 2) {
      if (!stamped_unit(memory[i], memory[i + 1])) break;
      text += static_cast<char16_t>(memory[i]);
    }
    if (text.size() == (length - 2) / 2) {
      serial = text;
      return true;
    }
  }
  return false;
}

BoardModel::BoardModel(const Settings& settings, const std::vector<uint8_t>& eeprom, BoardClock clock)
    : settings_(settings),
      clock_(std::move(clock)),
      program_memory_(program_memory_size, 0),
      data_ram_(data_ram_size, 0),
      eeprom_(eeprom) {
  assert(eeprom_.size() == eeprom_size);
  if (!settings.start) {
    boot_from_eeprom();
    return;
  }
  // Narrow text becomes UTF-16 by zero extension, as the host narrows it back.
  std::u16string serial;
  for (unsigned char c : settings.serial) serial += static_cast<char16_t>(c);
  presentation_ = present_as(pair_of(*settings.start), settings.endpoints, settings.iserial, serial);
}

void BoardModel::boot_from_eeprom() {
  const fx2image::BootImage image = fx2image::read_boot_image(eeprom_);
  // The chip holds the 8051 in reset while it loads, and with no firmware.
  cpucs_ = 1;
  for (const fx2image::Record& r : image.records) {
    std::span<const uint8_t> bytes = fx2image::record_bytes(eeprom_, r);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const uint32_t address = r.address + static_cast<uint32_t>(i);
      if (uint8_t* cell = memory_at(address)) *cell = bytes[i];
    }
  }
  switch (image.boot) {
    case fx2image::Boot::never_enumerates:
      present_ = false;
      return;
    case fx2image::Boot::bare_chip:
      presentation_ = present_chip(fx2::bare_chip, bare_chip_device);
      return;
    case fx2image::Boot::ids_only:
    case fx2image::Boot::held:
      presentation_ = present_chip({image.header->vendor, image.header->product}, image.header->device);
      return;
    case fx2image::Boot::firmware:
      break;
  }
  cpucs_ = 0;
  const fx2::VendorProduct pair{image.header->vendor, image.header->product};
  // The maker's firmware leaves the EEPROM to a firmware the host loads.
  image_loaded_ = pair != fx2::maker;
  running_ = image_loaded_;
  std::u16string serial;
  bool has_serial = find_serial_descriptor(program_memory_, serial);
  presentation_ = present_as(pair, settings_.endpoints, has_serial, serial);
}

int BoardModel::control_transfer(unsigned connection, const usb::SetupPacket& setup, uint8_t* data) {
  if (arrival_) arrival_(setup);
  bool served = setup.wLength == 0 || data != nullptr;
  const Reply how = reply(connection, setup);
  int moved = served && how == Reply::answer ? answer(setup, data) : -1;
  // Pulled out as the request arrives: it is never answered, and the board
  // is not seen again.
  if (how == Reply::silent && unplugged_by(setup)) {
    present_ = false;
    ++connection_;
  }
  if (setup.bRequest == fx2::request_eeprom) ++eeprom_requests_;
  trace_.push_back({setup, moved});
  if (listener_) listener_(trace_.back());
  return moved;
}

Reply BoardModel::reply(unsigned connection, const usb::SetupPacket& setup) const {
  return connected(connection) ? reply(setup) : Reply::stall;
}

Reply BoardModel::reply(const usb::SetupPacket& setup) const {
  if (setup.bmRequestType != vendor_out && setup.bmRequestType != vendor_in) return Reply::stall;
  if (setup.bRequest == request_memory) return Reply::answer;
  // Requests beyond the chip's own are answered only by a loaded, running
  // firmware; the maker's firmware and a held 8051 stall them.
  if (!running_) return Reply::stall;
  if (setup.bRequest == fx2::request_renumerate)
    return setup.bmRequestType == vendor_out && setup.wLength == 0 ? Reply::answer : Reply::stall;
  if (setup.bRequest != fx2::request_eeprom) return Reply::stall;
  // The host repeats the byte count in wIndex; wLength is what counts.
  uint32_t first = setup.wValue;
  uint32_t end = first + setup.wLength;
  auto covers = [&](const std::optional<uint16_t>& at) { return at && *at >= first && *at < end; };
  bool write = setup.bmRequestType == vendor_out;
  if (covers(write ? settings_.fail_write_at : settings_.fail_read_at)) return Reply::stall;
  if (!write && covers(settings_.hang_read_at)) return Reply::silent;
  if (unplugged_by(setup)) return Reply::silent;
  return Reply::answer;
}

bool BoardModel::unplugged_by(const usb::SetupPacket& setup) const {
  if (setup.bRequest != fx2::request_eeprom) return false;
  if (settings_.unplug_at && *settings_.unplug_at == eeprom_requests_ + 1) return true;
  const auto& at = settings_.unplug_write_at;
  return at && setup.bmRequestType == vendor_out && *at >= setup.wValue && *at < uint32_t{setup.wValue} + setup.wLength;
}

int BoardModel::answer(const usb::SetupPacket& setup, uint8_t* data) {
  if (setup.bRequest == request_memory) return memory_request(setup, data);
  if (setup.bRequest == fx2::request_renumerate) {
    renumerate();
    return 0;
  }
  return eeprom_request(setup, data);
}

int BoardModel::memory_request(const usb::SetupPacket& setup, uint8_t* data) {
  if (setup.bmRequestType == vendor_in) {
    for (unsigned i = 0; i < setup.wLength; ++i) {
      const uint32_t address = setup.wValue + i;
      const uint8_t* cell = memory_at(address);
      data[i] = cell != nullptr ? *cell : address == fx2::CPUCS ? cpucs_ : 0;
    }
    return setup.wLength;
  }
  unsigned taken = setup.wLength;
  if (settings_.ram_accept) taken = std::min<unsigned>(taken, *settings_.ram_accept);
  for (unsigned i = 0; i < taken; ++i) write_memory(setup.wValue + i, data[i]);
  return static_cast<int>(taken);
}

uint8_t* BoardModel::memory_at(uint32_t address) {
  if (address < program_memory_size) return &program_memory_[address];
  if (address >= fx2::data_ram_address && address - fx2::data_ram_address < data_ram_size)
    return &data_ram_[address - fx2::data_ram_address];
  return nullptr;
}

void BoardModel::write_memory(uint32_t address, uint8_t value) {
  if (address == fx2::CPUCS) {
    write_cpucs(value);
  } else if (uint8_t* cell = memory_at(address)) {
    *cell = value;
    if (address < program_memory_size) image_loaded_ = true;
  }
}

void BoardModel::write_cpucs(uint8_t value) {
  uint8_t reset = value & 1;
  if (cpucs_ == 1 && reset == 0 && image_loaded_) running_ = true;
  if (reset == 1) running_ = false;
  cpucs_ = reset;
}

void BoardModel::renumerate() {
  // A firmware not yet ready takes the request and stays as it is.
  if (ignored_ < settings_.ignore_renumerate) {
    ++ignored_;
    return;
  }
  ++connection_;
  if (settings_.replaced_by != Replacement::none) {
    plug_in_replacement();
    back_at_ = clock_() + static_cast<uint64_t>(settings_.back_after);
    return;
  }
  if (settings_.after_load == AfterLoad::gone) {
    present_ = false;
    return;
  }
  std::u16string serial;
  bool has_serial = find_serial_descriptor(program_memory_, serial);
  Firmware firmware = settings_.after_load == AfterLoad::instrument ? Firmware::instrument : Firmware::oem;
  presentation_ = present_as(pair_of(firmware), settings_.endpoints, has_serial, serial);
  back_at_ = clock_() + static_cast<uint64_t>(settings_.back_after);
}

void BoardModel::plug_in_replacement() {
  Settings other = settings_;
  other.serial = settings_.replacement_serial;
  other.replaced_by = Replacement::none;
  other.start.reset();
  eeprom_ = settings_.replaced_by == Replacement::finished ? finished_eeprom(other) : maker_eeprom(other);
  // A board of its own: nothing of the one loaded is left.
  settings_ = other;
  program_memory_.assign(program_memory_size, 0);
  data_ram_.assign(data_ram_size, 0);
  cpucs_ = 0;
  image_loaded_ = false;
  running_ = false;
  ignored_ = 0;
  boot_from_eeprom();
}

int BoardModel::eeprom_request(const usb::SetupPacket& setup, uint8_t* data) {
  if (setup.bmRequestType == vendor_in && settings_.stall_read) return 0;
  unsigned moved = setup.wLength;
  if (settings_.eeprom_block) moved = std::min<unsigned>(moved, *settings_.eeprom_block);
  for (unsigned i = 0; i < moved; ++i) {
    std::size_t address = (setup.wValue + i) % eeprom_size;
    if (setup.bmRequestType == vendor_out) {
      eeprom_[address] = data[i];
    } else {
      bool stuck = settings_.stuck_at && *settings_.stuck_at == address;
      data[i] = stuck ? static_cast<uint8_t>(~eeprom_[address]) : eeprom_[address];
    }
  }
  return static_cast<int>(moved);
}

}  // namespace sim
