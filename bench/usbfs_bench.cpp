// What our driver layer (device object over the libusb bus) costs per
// control transfer against a plain libusb loop, in one run, against one
// board behind emulated usbfs: 16 chunks of 1024 bytes (0xA0) and 256
// blocks of 32 bytes (0xD9) each round, the two clients taking turns. Then
// what the EEPROM work gained with the boot header written last and with
// VELLAMOR_BACKUP costs through the driver layer: the one 1-byte 0xD9
// write that erases byte 0 first, and the whole EEPROM read before the
// write, 256 reads of 32 bytes.
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "statistics.h"
#include "tests/usbfs/emulated_bus.h"
#include "usbdevice/driver_device.h"
#include "usbdevice/identifiers.h"
#include "usbdevice/libusb_bus.h"
#include "usbdevice/protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int chunk_size = static_cast<int>(fx2::ram_chunk_size);
constexpr int chunks = static_cast<int>(fx2::program_memory_size) / chunk_size;
constexpr int block_size = static_cast<int>(fx2::eeprom_block_size);
constexpr int blocks = static_cast<int>(fx2::eeprom_size) / block_size;

// One vendor OUT request; false when it failed.
using Send = std::function<bool(uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length)>;
// One vendor IN request, likewise.
using Receive = Send;

struct Round {
  double chunk_us;  // per 0xA0 transfer
  double block_us;  // per 0xD9 transfer
};

// The RAM chunks while the 8051 is held, then the EEPROM blocks with the
// loaded firmware running; only the chunks and blocks are timed.
bool round_of(const Send& send, Round& out) {
  std::vector<uint8_t> image(chunks * chunk_size, 0x5A);
  std::vector<uint8_t> eeprom(blocks * block_size, 0xA5);
  uint8_t one = 1, zero = 0;
  if (!send(fx2::request_firmware_load, fx2::CPUCS, 0, &one, 1)) return false;
  auto t0 = Clock::now();
  for (int i = 0; i < chunks; ++i)
    if (!send(fx2::request_firmware_load, static_cast<uint16_t>(i * chunk_size), 0, image.data() + i * chunk_size,
              chunk_size))
      return false;
  auto t1 = Clock::now();
  if (!send(fx2::request_firmware_load, fx2::CPUCS, 0, &zero, 1)) return false;
  auto t2 = Clock::now();
  for (int i = 0; i < blocks; ++i)
    if (!send(fx2::request_eeprom, static_cast<uint16_t>(i * block_size), block_size, eeprom.data() + i * block_size,
              block_size))
      return false;
  auto t3 = Clock::now();
  out.chunk_us = std::chrono::duration<double, std::micro>(t1 - t0).count() / chunks;
  out.block_us = std::chrono::duration<double, std::micro>(t3 - t2).count() / blocks;
  return true;
}

double least(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }

struct Additions {
  double clearing_us;  // the 1-byte write of 0xFF at address 0
  double backup_ms;    // the whole EEPROM read, block by block
};

// With the loaded firmware running, as round_of leaves the board.
bool additions_of(const Send& send, const Receive& receive, Additions& out) {
  uint8_t erased = 0xFF;
  std::vector<uint8_t> eeprom(blocks * block_size);
  auto t0 = Clock::now();
  if (!send(fx2::request_eeprom, 0, 1, &erased, 1)) return false;
  auto t1 = Clock::now();
  for (int i = 0; i < blocks; ++i)
    if (!receive(fx2::request_eeprom, static_cast<uint16_t>(i * block_size), block_size, eeprom.data() + i * block_size,
                 block_size))
      return false;
  auto t2 = Clock::now();
  out.clearing_us = std::chrono::duration<double, std::micro>(t1 - t0).count();
  out.backup_ms = std::chrono::duration<double, std::milli>(t2 - t1).count();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  usbfs::run_under_preload(argv);
  int rounds = argc > 1 ? std::atoi(argv[1]) : 60;
  if (rounds < 1) rounds = 1;
  // One board as it comes; a named setup keeps GCC from a false warning.
  const usbfs::BoardSetup board;
  usbfs::EmulatedBus bus({board});

  std::unique_ptr<usb::Bus> ours_bus = make_libusb_bus();
  DriverDevice device(ours_bus.get(), usb::GUID_OK, nullptr, true);
  CCyControlEndPoint* ep = device.control_endpoint();

  libusb_context* ctx = nullptr;
  libusb_device_handle* handle = nullptr;
  if (ep == nullptr || libusb_init(&ctx) != 0 ||
      (handle = libusb_open_device_with_vid_pid(ctx, fx2::maker.vendor, fx2::maker.product)) == nullptr) {
    std::fprintf(stderr, "usbfs_bench: the emulated board cannot be opened\n");
    return 1;
  }

  Send ours = [ep](uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length) {
    ep->recipient = 0;
    ep->type = 2;
    ep->request = request;
    ep->value = value;
    ep->index = index;
    int32_t n = length;
    return ep->write(data, n) && n == length;
  };
  Receive ours_in = [ep](uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length) {
    ep->recipient = 0;
    ep->type = 2;
    ep->request = request;
    ep->value = value;
    ep->index = index;
    int32_t n = length;
    return ep->read(data, n) && n == length;
  };
  Send plain = [handle](uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length) {
    return libusb_control_transfer(handle, 0x40, request, value, index, data, length, 10000) == length;
  };

  std::vector<double> ours_chunk, ours_block, plain_chunk, plain_block, clearing, backup;
  for (int r = 0; r < rounds; ++r) {
    Round a, b;
    Additions added;
    // Turns alternate, so a drift of the machine hits both alike.
    bool ok = r % 2 ? round_of(plain, b) && round_of(ours, a) : round_of(ours, a) && round_of(plain, b);
    if (!ok || !additions_of(ours, ours_in, added)) {
      std::fprintf(stderr, "usbfs_bench: a transfer failed in round %d\n", r);
      return 1;
    }
    clearing.push_back(added.clearing_us);
    backup.push_back(added.backup_ms);
    ours_chunk.push_back(a.chunk_us);
    ours_block.push_back(a.block_us);
    plain_chunk.push_back(b.chunk_us);
    plain_block.push_back(b.block_us);
  }
  libusb_close(handle);
  libusb_exit(ctx);

  // The median says what a run costs; the least, what the code itself
  // costs once the emulator and the machine's other work stay out of it.
  struct Statistic {
    const char* what;
    double (*pick)(std::vector<double>);
  };
  for (const Statistic& statistic : {Statistic{"median", median}, Statistic{"least", least}}) {
    const char* what = statistic.what;
    auto pick = statistic.pick;
    double oc = pick(ours_chunk), ob = pick(ours_block), pc = pick(plain_chunk), pb = pick(plain_block);
    double ours_all = oc * chunks + ob * blocks, plain_all = pc * chunks + pb * blocks;
    std::printf("%s of %d rounds, per transfer:\n", what, rounds);
    std::printf("  0xA0 1024 bytes: driver layer %.1f us, plain libusb %.1f us, ratio %.3f\n", oc, pc, oc / pc);
    std::printf("  0xD9   32 bytes: driver layer %.1f us, plain libusb %.1f us, ratio %.3f\n", ob, pb, ob / pb);
    std::printf("  all %d transfers: driver layer %.2f ms, plain libusb %.2f ms, ratio %.3f (at most 1.05: %s)\n",
                chunks + blocks, ours_all / 1000, plain_all / 1000, ours_all / plain_all,
                ours_all / plain_all <= 1.05 ? "yes" : "NO");
    const double write_ms = ob * blocks / 1000;
    std::printf("  byte 0 erased first: %.1f us more on the %.2f ms of an 8192-byte write (%.2f %%)\n", pick(clearing),
                write_ms, pick(clearing) / 10 / write_ms);
    std::printf("  VELLAMOR_BACKUP's read of the whole EEPROM: %.2f ms (%.2f times the write)\n", pick(backup),
                pick(backup) / write_ms);
  }
  return 0;
}
