#include "stages/reenumeration.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "boardchoice/board_identity.h"
#include "boardchoice/connection.h"
#include "console/failure.h"
#include "console/progress_line.h"
#include "usbdevice/identifiers.h"

namespace {

// The fixed wait: the firmware gets three seconds to start, then seven to
// come back, the ten the progress line announces.
constexpr unsigned firmware_start_ms = 3000;
constexpr unsigned come_back_ms = 7000;
constexpr unsigned announced_ms = firmware_start_ms + come_back_ms;
static_assert(announced_ms % 1000 == 0, "the progress line announces whole seconds");

// Polling sends the one request the fixed wait sends, only sooner: the
// firmware just let run gets 300 ms to start, then the bus is looked at
// every 50 ms. A second request could only reach a
// board that ignored the first; one that then took it, and is slow to come
// back or never does, would be away when the fixed wait, whose one request
// that board also ignores, takes it as it stands. So a board that stays as
// it was is taken as it stands at ten seconds, as the fixed wait takes it.
constexpr unsigned settle_ms = 300;
constexpr unsigned poll_every_ms = 50;
static_assert(settle_ms <= firmware_start_ms, "polling asks no later than the fixed wait");

// A board that comes back within this long after the fixed wait gave up
// would have been taken by polling, which sends its request this much
// sooner: it is watched for, so that the hint can say so.
constexpr unsigned late_look_ms = firmware_start_ms - settle_ms;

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

// The board as it stood when the wait began, and what the bus listed then.
class Departure {
 public:
  explicit Departure(USBDEVICE& board) : bus_(*board.bus), old_(board.device->enumeration()), before_(listed(bus_)) {}

  // Whether the board is back: a new enumeration opens, and the old one is
  // gone from the list, so that connect_board cannot open that in its stead.
  bool back() const {
    const std::vector<Listed> seen = listed(bus_);
    for (const Listed& l : seen)
      if (l.enumeration == old_) return false;
    for (const Listed& l : seen)
      if (is_new(l.enumeration) && bus_.opens(*l.id, l.enumeration)) return true;
    return false;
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

// "7 s left" of the ten, rounded up.
std::string seconds_left(uint64_t left_ms) { return std::to_string((left_ms + 999) / 1000) + " s left"; }

// Sleeps `ms` of the announced time, of which `left_ms` are left; at a
// terminal a second at a time, with the seconds left on the progress line.
void sleep_counting(WaitClock& clock, unsigned ms, unsigned& left_ms, ProgressLine& progress) {
  if (!progress.shown()) {
    clock.sleep_ms(ms);
    left_ms -= ms;
    return;
  }
  while (ms > 0) {
    progress.show(seconds_left(left_ms));
    const unsigned step = std::min(ms, left_ms % 1000 != 0 ? left_ms % 1000 : 1000u);
    clock.sleep_ms(step);
    ms -= step;
    left_ms -= step;
  }
}

// The two ways of waiting: each sends the re-enumerate request once and
// returns when the board may be connected again, at the latest when the
// time the progress line announces is over.

// The request after three seconds, seven more to come back.
// Either way the request's outcome is not judged: the board may leave the
// bus while it answers, and whether it came back is what counts.
void wait_fixed(USBDEVICE& board, WaitClock& clock, ProgressLine& progress) {
  unsigned left_ms = announced_ms;
  sleep_counting(clock, firmware_start_ms, left_ms, progress);
  board.renumerate();
  sleep_counting(clock, come_back_ms, left_ms, progress);
}

// Until the board has come back as a new enumeration that opens.
void wait_polling(USBDEVICE& board, const Departure& departure, WaitClock& clock, ProgressLine& progress) {
  const uint64_t start = clock.now_ms();
  clock.sleep_ms(settle_ms);
  board.renumerate();
  int attempts = 0;
  for (uint64_t now = clock.now_ms(); now - start < announced_ms; now = clock.now_ms()) {
    if (progress.shown())
      progress.show("attempt " + std::to_string(++attempts) + ", " + seconds_left(start + announced_ms - now));
    if (departure.back()) return;
    clock.sleep_ms(static_cast<unsigned>(std::min<uint64_t>(poll_every_ms, start + announced_ms - now)));
  }
}

}  // namespace

void stage_reenumeration(USBDEVICE& board, const Reenumeration& how, const RamSerial& ram_serial) {
  // The RAM image went to the board as it was opened then.
  const usb::Enumeration loaded = board.device->enumeration();
  print_progress("Reconnecting (%u seconds) ... ", announced_ms / 1000);
  const Departure departure(board);
  {
    ProgressLine progress;
    if (how.mode == Reconnect::poll)
      wait_polling(board, departure, *how.clock, progress);
    else
      wait_fixed(board, *how.clock, progress);
  }
  disconnect_board(board);
  const auto came_back_late = [&departure, &how] {
    for (unsigned waited = 0; waited < late_look_ms; waited += poll_every_ms) {
      if (departure.back()) return true;
      how.clock->sleep_ms(poll_every_ms);
    }
    return departure.back();
  };
  connect_board(board, Connection::after_renumerate,
                how.mode == Reconnect::wait ? std::function<bool()>(came_back_late) : nullptr);
  std::printf("\n");
  confirm_loaded_board(board, loaded, ram_serial);
}
