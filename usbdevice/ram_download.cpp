// Loading the RAM image into the 8051 while it is held in reset, and
// having the loaded firmware re-enumerate.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "console/failure.h"
#include "usbdevice/connection.h"
#include "usbdevice/identifiers.h"
#include "usbdevice/protocol.h"
#include "usbdevice/stages.h"
#include "usbdevice/usbdevice.h"

namespace {
constexpr uint8_t firmware_load = fx2::request_firmware_load;
constexpr int32_t program_memory_size = static_cast<int32_t>(fx2::program_memory_size);
constexpr int32_t chunk_size = static_cast<int32_t>(fx2::ram_chunk_size);

// The fixed wait: the firmware gets three seconds to start, then seven to
// come back, the ten the progress line announces.
constexpr unsigned firmware_start_ms = 3000;
constexpr unsigned come_back_ms = 7000;
constexpr unsigned announced_ms = firmware_start_ms + come_back_ms;

// Polling. The firmware just let run gets 300 ms before it is asked to
// re-enumerate: the boards we can try take the request at once, real
// firmware may first have to start up, and one that missed the request
// (the board still presents its old enumeration a second later) is asked
// again, until the fixed wait would have asked it. A board re-enumerates
// in well under a second, so a look every 50 ms costs it little.
constexpr unsigned settle_ms = 300;
constexpr unsigned ask_again_after_ms = 1000;
constexpr unsigned poll_every_ms = 50;

// What connect_board accepts.
const usb::GUID* const reconnect_identifiers[] = {&usb::GUID_MORVANE_6120B, &usb::GUID_OK};

struct Listed {
  const usb::GUID* id;
  usb::Enumeration enumeration;
};

std::vector<Listed> listed(usb::Bus& bus) {
  std::vector<Listed> all;
  for (const usb::GUID* id : reconnect_identifiers)
    for (usb::Enumeration& e : bus.enumerations(*id)) all.push_back({id, std::move(e)});
  return all;
}

// Until the board has come back as a new enumeration that opens, or until
// the ten seconds from `start` are over, when the fixed wait reconnects
// too. New: listed under an identifier connect_board accepts, not listed
// when the wait began, at the port the board left (the pinned one,
// when the run is pinned); and taken only once the old enumeration is gone
// from the list, so that connect_board cannot open that in its stead. The
// request goes again only while the old one is listed and nothing new.
void await_new_enumeration(USBDEVICE& board, WaitClock& clock, uint64_t start) {
  usb::Bus& bus = *board.bus;
  const usb::Enumeration old = board.device->enumeration();
  const std::vector<Listed> before = listed(bus);
  auto is_new = [&](const usb::Enumeration& e) {
    return (old.port.empty() || e.port == old.port) &&
           std::none_of(before.begin(), before.end(), [&](const Listed& b) { return b.enumeration == e; });
  };
  clock.sleep_ms(settle_ms);
  board.renumerate();
  uint64_t asked = clock.now_ms();
  for (;;) {
    const uint64_t now = clock.now_ms();
    if (now - start >= announced_ms) return;
    bool old_there = false, anything_new = false;
    const std::vector<Listed> seen = listed(bus);
    for (const Listed& l : seen) {
      old_there = old_there || l.enumeration == old;
      anything_new = anything_new || is_new(l.enumeration);
    }
    if (!old_there)
      for (const Listed& l : seen)
        if (is_new(l.enumeration) && bus.opens(*l.id, l.enumeration)) return;
    if (old_there && !anything_new && now - asked >= ask_again_after_ms && now - start < firmware_start_ms) {
      board.renumerate();
      asked = clock.now_ms();
      continue;
    }
    clock.sleep_ms(static_cast<unsigned>(std::min<uint64_t>(poll_every_ms, start + announced_ms - now)));
  }
}

}  // namespace

bool USBDEVICE::write_CPUCS(uint8_t value) {
  uint8_t byte = value;
  long length = 1;
  vendor_request(0, firmware_load, fx2::CPUCS, 0).write(&byte, length);
  return true;
}

bool USBDEVICE::hold_8051_reset() { return write_CPUCS(1); }

bool USBDEVICE::release_8051_reset() { return write_CPUCS(0); }

bool USBDEVICE::write_8051_RAM(const uint8_t* data, int32_t length) {
  if (length > program_memory_size) {
    message(4, "RAM image too large");
    return false;
  }
  for (int32_t offset = 0; offset < length;) {
    int32_t n = length - offset < chunk_size ? length - offset : chunk_size;
    long moved = n;
    // An OUT transfer only reads the buffer.
    vendor_request(0, firmware_load, static_cast<uint16_t>(offset), 0)
        .write(const_cast<uint8_t*>(data + offset), moved);
    if (moved != n) {
      message(4, "Incomplete RAM write (%d vs %d)", static_cast<int>(moved), n);
      return false;
    }
    offset += n;
  }
  return true;
}

bool USBDEVICE::renumerate() {
  long length = 0;
  // The board may leave the bus while it answers, so the outcome says nothing.
  vendor_request(0, fx2::request_renumerate, 0, 0).write(nullptr, length);
  return true;
}

void stage_ram_load(USBDEVICE& board, const uint8_t* image, int32_t size, const char* ram_file_name) {
  std::printf("\nProgramming FX2 8051 RAM ... ");
  board.hold_8051_reset();
  bool loaded = board.write_8051_RAM(image, size);
  // Whatever happened, the 8051 must not be left in reset.
  board.release_8051_reset();
  if (!loaded) {
    print_failure("\nFailed to load RAM image from %s into FX2\n", ram_file_name);
    std::exit(1);
  }
  std::printf("Done\n");
}

void stage_reenumeration(USBDEVICE& board, const Reenumeration& how) {
  std::printf("Reconnecting (10 seconds) ... ");
  if (how.mode == Reconnect::poll) {
    await_new_enumeration(board, how.clock, how.clock.now_ms());
  } else {
    how.clock.sleep_ms(firmware_start_ms);
    board.renumerate();
    how.clock.sleep_ms(come_back_ms);
  }
  disconnect_board(board);
  connect_board(board, Connection::after_renumerate);
  std::printf("\n");
}
