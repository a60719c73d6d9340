// How soon after the reset is released a board behind emulated usbfs takes
// the re-enumerate request, and how long it then takes until its new
// enumeration is listed by libusb and opens: what a poll run's settle and
// its look every 50 ms are measured against. Each round is one board,
// loaded with the example RAM image through plain libusb, asked after a
// settle of 0 ms, then 300 ms.
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "statistics.h"
#include "tests/usbfs/emulated_bus.h"
#include "usbdevice/protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

bool send(libusb_device_handle* h, uint8_t request, uint16_t value, uint8_t* data, uint16_t length) {
  return libusb_control_transfer(h, 0x40, request, value, 0, data, length, 10000) == length;
}

// The instrument's pair listed and opening, looked for every millisecond
// for ten seconds at most; -1 when it never came.
double until_back(libusb_context* ctx, Clock::time_point asked) {
  while (ms_between(asked, Clock::now()) < 10000) {
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &list);
    bool opened = false;
    for (ssize_t i = 0; i < n && !opened; ++i) {
      libusb_device_descriptor d;
      libusb_device_handle* h = nullptr;
      if (libusb_get_device_descriptor(list[i], &d) != 0 || d.idVendor != fx2::instrument.vendor ||
          d.idProduct != fx2::instrument.product || libusb_open(list[i], &h) != 0)
        continue;
      libusb_close(h);
      opened = true;
    }
    if (n > 0) libusb_free_device_list(list, 1);
    if (opened) return ms_between(asked, Clock::now());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

// One board: load, release, wait `settle_ms`, ask; the time until it is back.
bool round_of(const std::vector<uint8_t>& image, unsigned settle_ms, double& back_ms) {
  const usbfs::BoardSetup board;
  usbfs::EmulatedBus bus({board});
  libusb_context* ctx = nullptr;
  if (libusb_init(&ctx) != 0) return false;
  libusb_device_handle* h = libusb_open_device_with_vid_pid(ctx, fx2::maker.vendor, fx2::maker.product);
  bool ok = h != nullptr;
  uint8_t hold = 1, run = 0;
  ok = ok && send(h, fx2::request_firmware_load, fx2::CPUCS, &hold, 1);
  for (std::size_t at = 0; ok && at < image.size(); at += fx2::ram_chunk_size) {
    std::vector<uint8_t> chunk(image.begin() + static_cast<long>(at),
                               image.begin() + static_cast<long>(std::min(image.size(), at + fx2::ram_chunk_size)));
    ok = send(h, fx2::request_firmware_load, static_cast<uint16_t>(at), chunk.data(),
              static_cast<uint16_t>(chunk.size()));
  }
  ok = ok && send(h, fx2::request_firmware_load, fx2::CPUCS, &run, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
  const Clock::time_point asked = Clock::now();
  // The board may leave while it answers: the outcome says nothing.
  if (ok) libusb_control_transfer(h, 0x40, fx2::request_renumerate, 0, 0, nullptr, 0, 10000);
  back_ms = ok ? until_back(ctx, asked) : -1;
  if (h != nullptr) libusb_close(h);
  libusb_exit(ctx);
  return ok && back_ms >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  usbfs::run_under_preload(argv);
  int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  if (rounds < 1) rounds = 1;
  std::ifstream file(VELLAMOR_EXAMPLES "/morvane.bix", std::ios::binary);
  const std::vector<uint8_t> image{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (image.empty()) {
    std::fprintf(stderr, "reenumeration_bench: no %s\n", VELLAMOR_EXAMPLES "/morvane.bix");
    return 1;
  }
  for (unsigned settle : {0u, 300u}) {
    std::vector<double> back;
    for (int r = 0; r < rounds; ++r) {
      double ms = 0;
      if (!round_of(image, settle, ms)) {
        std::fprintf(stderr, "reenumeration_bench: settle %u ms, round %d: the board did not come back\n", settle,
                     r + 1);
        return 1;
      }
      back.push_back(ms);
    }
    std::printf(
        "settle %3u ms: every board took the request; back and opening after %.1f ms (median of %d, %.1f to %.1f)\n",
        settle, median(back), rounds, *std::min_element(back.begin(), back.end()),
        *std::max_element(back.begin(), back.end()));
  }
  return 0;
}
