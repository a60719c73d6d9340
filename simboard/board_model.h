// One board as it behaves on the bus: the FX2 chip (program memory and
// CPUCS, written through vendor request 0xA0 whatever runs), the firmware
// the 8051 runs, and the boot EEPROM that the loaded firmware serves
// through 0xD9. It knows nothing of files or of how it is attached: an
// attachment asks what the board presents and hands it the vendor requests.
//
// At power-up the chip boots as a real one does: an EEPROM whose first byte
// is 0xC2 holds a boot image (vendor, product and device, little-endian,
// a configuration byte, then records: a big-endian length whose top bit
// marks the last record, a big-endian address, the bytes), which the chip
// loads into program memory and CPUCS; the firmware runs once a record
// releases CPUCS, and presents the header's pair and the first
// serial-number descriptor of what was loaded. Any other EEPROM (erased:
// 0xFF) starts the board maker's firmware with the settings' serial. A
// `start` in the settings overrides the EEPROM.
//
// Device descriptors (bLength 0x12, bDescriptorType 1, bcdUSB 0x0200,
// class/subclass/protocol 0xFF, bMaxPacketSize0 0x40, iManufacturer 1,
// iProduct 2, iSerialNumber 3 or 0 without a string, one configuration):
//   board maker's firmware  151F:0023, bcdDevice 0x0001
//   instrument firmware     16D0:05B4, bcdDevice 0x0100
//   a boot image's firmware its header's pair, as the instrument's when it
//                           is that pair, else as the board maker's
// Interface 0 has alternate settings 0 (no endpoints) and 1: the
// instrument's bulk endpoints 0x02 OUT, 0x86 IN, 0x88 IN of 512 bytes, or
// the maker's `endpoints` bulk endpoints 0x01 OUT, 0x81 IN, 0x02 OUT, ...
//
// The loaded firmware, whichever pair it comes back with after 0xD3, keeps
// serving 0xD9 and presents the first serial-number descriptor of its image.
// It is off the bus for back_after ms after the request, on the board's
// clock, and acknowledges its first ignore_renumerate requests without
// doing anything.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "simboard/settings.h"
#include "timeutil/sleep.h"
#include "usbdevice/bus.h"
#include "usbdevice/protocol.h"

namespace sim {

using fx2::eeprom_size;
using fx2::program_memory_size;
constexpr uint8_t request_memory = fx2::request_firmware_load;  // memory write and read, CPUCS
constexpr uint8_t boot_image_mark = 0xC2;                       // first byte of an EEPROM the chip boots from
constexpr std::size_t boot_header_size = 8;                     // the mark, vendor, product, device, configuration

// One vendor request as the board saw it: its setup stage and the data
// bytes moved, or -1 when it failed.
struct TraceEntry {
  usb::SetupPacket setup;
  int moved;
};

// How the board meets a request, decided from its setup stage alone, as a
// device on a real bus must before it takes an OUT data stage.
enum class Reply {
  answer,  // served; the model moves the data
  stall,   // refused at once
  silent,  // never answered: the host's time-out ends it (-1 to the host)
};

// What a host that opens the board now reads from it.
struct Presentation {
  usb::USB_DEVICE_DESCRIPTOR descriptor;
  std::u16string serial;  // empty when iSerialNumber is 0
  std::vector<usb::EndpointInfo> alt_settings[2];
};

// The descriptors a host reads of what the board presents, byte for byte
// as they travel: the device descriptor, and the one configuration with
// interface 0, its alternate settings 0 (no endpoints) and 1, and their
// endpoints. Every attachment serves these.
std::vector<uint8_t> device_descriptor_bytes(const Presentation& p);
std::vector<uint8_t> configuration_bytes(const Presentation& p);

// The serial-number string a firmware image describes: the text of the first
// string descriptor in `memory` with an even bLength from 4 to 66 whose
// characters are all units the command can stamp (0x01 to 0xFF, so the
// language IDs and zero padding are none). False when there is none.
bool find_serial_descriptor(const std::vector<uint8_t>& memory, std::u16string& serial);

// The board's time in milliseconds: the machine's monotonic clock, or the
// simulated time of a run that does not wait (wait=0).
using BoardClock = std::function<uint64_t()>;

class BoardModel {
 public:
  // `eeprom` is the EEPROM at power-up: eeprom_size bytes; the board boots
  // from it unless the settings give `start`.
  BoardModel(const Settings& settings, const std::vector<uint8_t>& eeprom, BoardClock clock = monotonic_ms);

  // False while the board is off the bus: for good once the loaded firmware
  // has left it, for back_after ms after a re-enumeration.
  bool present() const { return present_ && clock_() >= back_at_; }
  // When the board, off the bus after its last re-enumeration, is back.
  uint64_t back_at() const { return back_at_; }
  const Presentation& presentation() const { return presentation_; }
  // A connection is the time between two enumerations; requests on an
  // earlier one fail as on a device that left the bus.
  unsigned connection() const { return connection_; }
  bool connected(unsigned connection) const { return present() && connection == connection_; }

  // One vendor control transfer on `connection`; `data` holds wLength
  // bytes. Answers the data bytes moved, or -1 for a stall or a stale
  // connection. Every call is traced.
  int control_transfer(unsigned connection, const usb::SetupPacket& setup, uint8_t* data);

  // How control_transfer will meet `setup` on `connection` now; -1 from
  // it for anything but Reply::answer.
  Reply reply(unsigned connection, const usb::SetupPacket& setup) const;

  // Told of each trace entry as it is made (the trace file).
  void on_trace(std::function<void(const TraceEntry&)> listener) { listener_ = std::move(listener); }

  const std::vector<uint8_t>& program_memory() const { return program_memory_; }
  const std::vector<uint8_t>& eeprom() const { return eeprom_; }
  uint8_t cpucs() const { return cpucs_; }
  bool loaded_firmware_running() const { return running_; }
  const std::vector<TraceEntry>& trace() const { return trace_; }

 private:
  Reply reply(const usb::SetupPacket& setup) const;
  // The EEPROM write during which the board is unplugged.
  bool unplugged_by(const usb::SetupPacket& setup) const;
  int answer(const usb::SetupPacket& setup, uint8_t* data);
  // False, with nothing changed, when the EEPROM holds no boot image.
  bool boot_from_eeprom();
  int memory_request(const usb::SetupPacket& setup, uint8_t* data);
  void write_memory(uint32_t address, uint8_t value);
  int eeprom_request(const usb::SetupPacket& setup, uint8_t* data);
  void write_cpucs(uint8_t value);
  void renumerate();

  Settings settings_;
  BoardClock clock_;
  std::vector<uint8_t> program_memory_;
  std::vector<uint8_t> eeprom_;
  uint8_t cpucs_ = 0;          // the firmware of the power-up runs (a boot image may hold it)
  bool image_loaded_ = false;  // a byte went into program memory
  bool running_ = false;       // the loaded firmware runs
  bool present_ = true;
  unsigned connection_ = 0;
  uint64_t back_at_ = 0;
  int ignored_ = 0;  // re-enumerate requests ignored so far
  Presentation presentation_;
  std::vector<TraceEntry> trace_;
  std::function<void(const TraceEntry&)> listener_;
};

}  // namespace sim
