// Any bytes as a boot EEPROM: the loader's records follow one another from
// the header on and stay inside the bytes and the memory it writes; a
// stream that loads is rebuilt byte for byte from its header and records;
// and the board model booted from those bytes (erased behind them) is on
// the bus exactly when the reader says the chip comes up, as what it says.
#include <cstdint>
#include <vector>

#include "fuzz/property.h"
#include "fx2image/boot_image.h"
#include "simboard/board_model.h"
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
    PROPERTY(fx2image::loader_writes(r.address, r.length));
    PROPERTY(r.last == (i + 1 == b.records.size() && b.flaw == fx2image::Flaw::none));
    at += fx2image::record_header_size + r.length;
  }
  const bool marked = size > 0 && (data[0] == fx2image::load_mark || data[0] == fx2image::ids_mark);
  PROPERTY((b.boot == fx2image::Boot::bare_chip) == !marked);
  PROPERTY((b.flaw != fx2image::Flaw::none) == (b.boot == fx2image::Boot::never_enumerates));
  PROPERTY(b.header.has_value() == (marked && size >= fx2image::header_size));
  if (b.flaw != fx2image::Flaw::none && b.flaw != fx2image::Flaw::header_cut) PROPERTY(b.flaw_at == at);

  if (b.boot == fx2image::Boot::firmware || b.boot == fx2image::Boot::held) {
    std::vector<fx2image::Load> loads;
    for (const fx2image::Record& r : b.records) {
      std::span<const uint8_t> in = fx2image::record_bytes(bytes, r);
      loads.push_back({r.address, std::vector<uint8_t>(in.begin(), in.end())});
    }
    PROPERTY(fx2image::boot_image(*b.header, loads) == std::vector<uint8_t>(bytes.begin(), bytes.begin() + at));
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
