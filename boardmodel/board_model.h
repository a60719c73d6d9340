// One board as it behaves on the bus: the FX2 chip (program memory, the
// data RAM and CPUCS, written through vendor request 0xA0 whatever runs), the firmware
// the 8051 runs, and the boot EEPROM that the loaded firmware serves
// through 0xD9. It knows nothing of files or of how it is attached: an
// attachment asks what the board presents and hands it the vendor requests.
//
// At power-up the chip boots from its EEPROM as a real one does
// (fx2image/boot_image.h):
//   0xC2, well formed   the records go into program memory, the data RAM
//                       and CPUCS; once
//                       they let the 8051 run, the firmware presents the
//                       header's pair and the first serial-number
//                       descriptor of what was loaded. The maker's pair is
//                       the maker's firmware, which serves nothing beyond
//                       the chip's 0xA0; any other serves 0xD3 and 0xD9 as a
//                       loaded firmware does. Records that never let the
//                       8051 run leave the chip as for 0xC0.
//   0xC0                the chip alone, with the header's IDs.
//   anything else       the bare chip, 04B4:8613.
//   0xC2, not well      the board never enumerates: it stays off the bus
//   formed              for as long as the model lives; so does a chip
//                       told by the configuration byte to stay
//                       disconnected with no firmware to connect it.
// The chip alone has its own descriptors (bcdDevice the header's, 0x0001
// for the bare chip; no strings) and serves only 0xA0, with the 8051 held
// in reset. A `start` in the settings overrides the EEPROM.
//
// Device descriptors (bLength 0x12, bDescriptorType 1, bcdUSB 0x0200,
// class/subclass/protocol 0xFF, bMaxPacketSize0 0x40, one configuration;
// iManufacturer 1, iProduct 2, iSerialNumber 3 or 0 without a string, for
// a firmware; all 0 for the chip alone):
//   board maker's firmware  151F:0023, bcdDevice 0x0001
//   instrument firmware     16D0:05B4, bcdDevice 0x0100
//   a boot image's firmware its header's pair, as the instrument's when it
//                           is that pair, else as the board maker's
// Interface 0 has alternate settings 0 (no endpoints) and 1: the
// instrument's bulk endpoints 0x02 OUT, 0x86 IN, 0x88 IN of 512 bytes, the
// maker's `endpoints` bulk endpoints 0x01 OUT, 0x81 IN, 0x02 OUT, ..., or
// the chip's own 0x01 OUT, 0x81 IN, 0x02 OUT, 0x04 OUT, 0x86 IN, 0x88 IN
// (two of the chip's four settings; its zero-bandwidth endpoints of
// setting 0 are left out).
//
// The loaded firmware, whichever pair it comes back with after 0xD3, keeps
// serving 0xD9 and presents the first serial-number descriptor of its image.
// It is off the bus for back_after ms after the request, on the board's
// clock, and acknowledges its first ignore_renumerate requests without
// doing anything. With replaced_by, the board is pulled out as it takes the
// request and another is plugged in at its place instead, back_after ms
// later: a board of its own, which boots from its own EEPROM (maker_eeprom.h)
// and presents replacement_serial; the model is from then on that board.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "boardmodel/settings.h"
#include "timeutil/sleep.h"
#include "usbdevice/bus.h"
#include "usbdevice/protocol.h"

namespace sim {

using fx2::data_ram_size;
using fx2::eeprom_size;
using fx2::program_memory_size;
constexpr uint8_t request_memory = fx2::request_firmware_load;  // memory write and read, CPUCS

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

// The longest serial-number string read from a firmware: the placeholder's.
constexpr std::size_t max_firmware_serial_chars = 32;

// The serial-number string a firmware image describes: the text of the first
// string descriptor in `memory` with an even bLength from 4 to 66 (1 to
// max_firmware_serial_chars characters) whose characters are all units the
// command can stamp (0x01 to 0xFF, so the language IDs and zero padding are
// none). False when there is none.
bool find_serial_descriptor(const std::vector<uint8_t>& memory, std::u16string& serial);

// The board's time in milliseconds: the machine's monotonic clock, or the
// simulated time of a run that does not wait (wait=0).
using BoardClock = std::function<uint64_t()>;

class BoardModel {
 public:
  // `eeprom` is the EEPROM at power-up: eeprom_size bytes; the board boots
  // from it unless the settings give `start` (maker_eeprom.h has the
  // EEPROM of a new board).
  BoardModel(const Settings& settings, const std::vector<uint8_t>& eeprom, BoardClock clock = monotonic_ms);

  // False while the board is off the bus: for good once the loaded firmware
  // has left it or when its EEPROM does not boot, for back_after ms after a
  // re-enumeration.
  bool present() const { return present_ && clock_() >= back_at_; }
  // When the board, off the bus after its last re-enumeration, is back.
  uint64_t back_at() const { return back_at_; }
  const Presentation& presentation() const { return presentation_; }
  // A connection is the time between two enumerations; requests on an
  // earlier one fail as on a device that left the bus.
  unsigned connection() const { return connection_; }
  bool connected(unsigned connection) const { return present() && connection == connection_; }
  // The board unplugged and plugged in again, at the same port or another:
  // a new connection, as it enumerates anew.
  void replug() { ++connection_; }

  // One vendor control transfer on `connection`; `data` holds wLength
  // bytes. Answers the data bytes moved, or -1 for a stall or a stale
  // connection. Every call is traced.
  int control_transfer(unsigned connection, const usb::SetupPacket& setup, uint8_t* data);

  // How control_transfer will meet `setup` on `connection` now; -1 from
  // it for anything but Reply::answer.
  Reply reply(unsigned connection, const usb::SetupPacket& setup) const;

  // Told of each trace entry as it is made (the trace file).
  void on_trace(std::function<void(const TraceEntry&)> listener) { listener_ = std::move(listener); }
  // Told of each vendor request as it arrives, before the board meets it.
  void on_arrival(std::function<void(const usb::SetupPacket&)> listener) { arrival_ = std::move(listener); }
  // The 0xD9 requests that have reached the board, either way.
  unsigned eeprom_requests() const { return eeprom_requests_; }

  const std::vector<uint8_t>& program_memory() const { return program_memory_; }
  // 0xE000 to 0xE1FF.
  const std::vector<uint8_t>& data_ram() const { return data_ram_; }
  const std::vector<uint8_t>& eeprom() const { return eeprom_; }
  uint8_t cpucs() const { return cpucs_; }
  bool loaded_firmware_running() const { return running_; }
  const std::vector<TraceEntry>& trace() const { return trace_; }

 private:
  Reply reply(const usb::SetupPacket& setup) const;
  // The EEPROM request during which the board is unplugged.
  bool unplugged_by(const usb::SetupPacket& setup) const;
  int answer(const usb::SetupPacket& setup, uint8_t* data);
  void boot_from_eeprom();
  int memory_request(const usb::SetupPacket& setup, uint8_t* data);
  void write_memory(uint32_t address, uint8_t value);
  // The byte of program memory or the data RAM at `address`; null elsewhere.
  uint8_t* memory_at(uint32_t address);
  int eeprom_request(const usb::SetupPacket& setup, uint8_t* data);
  void write_cpucs(uint8_t value);
  void renumerate();
  void plug_in_replacement();

  Settings settings_;
  BoardClock clock_;
  std::vector<uint8_t> program_memory_;
  std::vector<uint8_t> data_ram_;
  std::vector<uint8_t> eeprom_;
  uint8_t cpucs_ = 0;  // the firmware of the power-up runs, unless the chip is alone
  // Program memory holds a firmware that serves 0xD3 and 0xD9: one the
  // host wrote, or one booted that is not the maker's.
  bool image_loaded_ = false;
  bool running_ = false;  // that firmware runs
  bool present_ = true;
  unsigned connection_ = 0;
  uint64_t back_at_ = 0;
  int ignored_ = 0;  // re-enumerate requests ignored so far
  Presentation presentation_{};
  std::vector<TraceEntry> trace_;
  std::function<void(const TraceEntry&)> listener_;
  std::function<void(const usb::SetupPacket&)> arrival_;
  unsigned eeprom_requests_ = 0;
};

}  // namespace sim
