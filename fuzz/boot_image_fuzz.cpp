// Any bytes as a boot EEPROM: the loader's records follow one another from
// the header on and stay inside the bytes, the 10-bit length and the
// memory it writes; a flaw in a record names that record; a
// stream that loads is rebuilt byte for byte from its header and records;
// and the board model booted from those bytes (erased behind them) is on
// the bus exactly when the reader says the chip comes up, as what it says.
#include <cstdint>
#include <vector>

#include "boardmodel/board_model.h"
#include "fuzz/property.h"
#include "fx2image/boot_image.h"
#include "usbdevice/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > fx2::eeprom_size) return -1;
  const std::vector<uint8_t> bytes(data, data + size);
  const fx2image::BootImage b = fx2image::read_boot_image(bytes);

  std::size_t at = fx2image::header_size;
  for (std::size_t i = 0; i < b.records.size(); ++i) {
    const fx2image::Record& r = b.records[i];
    PROPERTY(r.offset == at);
    PROPERTY(r.offset + fx2image::record_header_size + r.length <= size);
    PROPERTY(r.length <= fx2image::max_record_length);
    PROPERTY(fx2image::loader_writes(r.address, r.length));
    PROPERTY(r.last == (i + 1 == b.records.size() &&
                        (b.flaw == fx2image::Flaw::none || b.flaw == fx2image::Flaw::stays_disconnected)));
    at += fx2image::record_header_size + r.length;
  }
  const bool marked = size > 0 && (data[0] == fx2image::load_mark || data[0] == fx2image::ids_mark);
  PROPERTY((b.boot == fx2image::Boot::bare_chip) == !marked);
  PROPERTY((b.flaw != fx2image::Flaw::none) == (b.boot == fx2image::Boot::never_enumerates));
  PROPERTY(b.header.has_value() == (marked && size >= fx2image::header_size));
  const bool disconnected = b.header && (b.header->configuration & fx2image::disconnect_bit) != 0;
  // Read whole, without a firmware that runs: nothing connects the chip.
  const bool read_whole = b.header && (data[0] == fx2image::ids_mark || (!b.records.empty() && b.records.back().last));
  PROPERTY((b.flaw == fx2image::Flaw::stays_disconnected) == (disconnected && read_whole && !b.boots()));
  if (b.flaw == fx2image::Flaw::stays_disconnected) PROPERTY(b.flaw_at == fx2image::configuration_offset);
  const bool in_the_stream = b.flaw != fx2image::Flaw::none && b.flaw != fx2image::Flaw::header_cut &&
                             b.flaw != fx2image::Flaw::stays_disconnected;
  if (in_the_stream) PROPERTY(b.flaw_at == at);
  if (b.flawed_record) {
    PROPERTY(in_the_stream && b.flawed_record->offset == at);
    PROPERTY((b.flaw == fx2image::Flaw::record_too_long) == (b.flawed_record->length > fx2image::max_record_length));
  }

  if (b.header && (!b.never_enumerates() || b.flaw == fx2image::Flaw::stays_disconnected)) {
    std::vector<fx2image::Load> loads;
    for (const fx2image::Record& r : b.records) {
      std::span<const uint8_t> in = fx2image::record_bytes(bytes, r);
      loads.push_back({r.address, std::vector<uint8_t>(in.begin(), in.end())});
    }
    // 0xC0 loads nothing, and its header alone is rebuilt.
    const std::size_t rebuilt = b.header->mark == fx2image::ids_mark ? fx2image::header_size : at;
    PROPERTY(fx2image::boot_image(*b.header, loads) ==
             std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(rebuilt)));
  }

  std::vector<uint8_t> eeprom = bytes;
  eeprom.resize(fx2::eeprom_size, 0xFF);
  const fx2image::BootImage booted = fx2image::read_boot_image(eeprom);
  const sim::BoardModel model(sim::Settings(), eeprom);
  PROPERTY(model.present() == (booted.boot != fx2image::Boot::never_enumerates));
  if (model.present()) {
    const usb::USB_DEVICE_DESCRIPTOR& d = model.presentation().descriptor;
    const fx2::VendorProduct pair =
        booted.header ? fx2::VendorProduct{booted.header->vendor, booted.header->product} : fx2::bare_chip;
    PROPERTY(d.idVendor == pair.vendor && d.idProduct == pair.product);
    PROPERTY(model.cpucs() == (booted.boots() ? 0 : 1));
  }
  return 0;
}
