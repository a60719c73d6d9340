#include "remaster/reenumeration.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "usbdevice/connection.h"
#include "usbdevice/identifiers.h"

namespace {

// The fixed wait: the firmware gets three seconds to start, then seven to
// come back, the ten the progress line announces.
constexpr unsigned firmware_start_ms = 3000;
constexpr unsigned come_back_ms = 7000;
constexpr unsigned announced_ms = firmware_start_ms + come_back_ms;
static_assert(announced_ms % 1000 == 0, "the progress line announces whole seconds");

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

// What one look at the bus tells of the board asked to re-enumerate.
enum class Sighting {
  back,       // a new enumeration opens, and the old one is gone: reconnect
  unchanged,  // the old enumeration is listed, and nothing new: the request may have been missed
  changing,   // anything else: the board is on its way
};

// The board as it stood when the wait began, and what the bus listed then.
class Departure {
 public:
  explicit Departure(USBDEVICE& board) : bus_(*board.bus), old_(board.device->enumeration()), before_(listed(bus_)) {}

  // A new enumeration is taken only once the old one is gone from the
  // list, so that connect_board cannot open that in its stead.
  Sighting look() const {
    const std::vector<Listed> seen = listed(bus_);
    bool old_there = false, anything_new = false;
    for (const Listed& l : seen) {
      old_there = old_there || l.enumeration == old_;
      anything_new = anything_new || is_new(l.enumeration);
    }
    if (!old_there)
      for (const Listed& l : seen)
        if (is_new(l.enumeration) && bus_.opens(*l.id, l.enumeration)) return Sighting::back;
    return old_there && !anything_new ? Sighting::unchanged : Sighting::changing;
  }

 private:
  // Listed under an identifier connect_board accepts, not listed when the
  // wait began, and at the port the board left (the pinned one, when the
  // run is pinned).
  bool is_new(const usb::Enumeration& e) const {
    return (old_.port.empty() || e.port == old_.port) &&
           std::none_of(before_.begin(), before_.end(), [&](const Listed& b) { return b.enumeration == e; });
  }

  usb::Bus& bus_;
  usb::Enumeration old_;
  std::vector<Listed> before_;
};

// The two ways of waiting: each sends the re-enumerate request and returns
// when the board may be connected again, at the latest when the time the
// progress line announces is over.

// The request after three seconds, seven more to come back.
void wait_fixed(USBDEVICE& board, WaitClock& clock) {
  clock.sleep_ms(firmware_start_ms);
  board.renumerate();
  clock.sleep_ms(come_back_ms);
}

// Until the board has come back as a new enumeration that opens, asking
// again while a board that missed the request still stands as it was.
void wait_polling(USBDEVICE& board, WaitClock& clock) {
  const uint64_t start = clock.now_ms();
  const Departure departure(board);
  clock.sleep_ms(settle_ms);
  board.renumerate();
  uint64_t asked = clock.now_ms();
  for (uint64_t now = clock.now_ms(); now - start < announced_ms; now = clock.now_ms()) {
    const Sighting sighting = departure.look();
    if (sighting == Sighting::back) return;
    if (sighting == Sighting::unchanged && now - asked >= ask_again_after_ms && now - start < firmware_start_ms) {
      board.renumerate();
      asked = clock.now_ms();
      continue;
    }
    clock.sleep_ms(static_cast<unsigned>(std::min<uint64_t>(poll_every_ms, start + announced_ms - now)));
  }
}

}  // namespace

void stage_reenumeration(USBDEVICE& board, const Reenumeration& how) {
  std::printf("Reconnecting (%u seconds) ... ", announced_ms / 1000);
  (how.mode == Reconnect::poll ? wait_polling : wait_fixed)(board, how.clock);
  disconnect_board(board);
  connect_board(board, Connection::after_renumerate);
  std::printf("\n");
}
