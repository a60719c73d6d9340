// The simulated boards plugged into the kernel's own gadget stack: each
// board model is served through FunctionFS on a dummy UDC of its own, so
// that a host program on the same machine reaches it through the real USB
// core, host controller code and usbfs.
//
//   board_gadget SETTINGS FOLDER [FIRST_UDC]
//
// SETTINGS is a VELLAMOR_SIM text, FOLDER the board's state folder as the
// simulated board keeps it (eeprom.bin read at the start, trace.log as the
// requests come, eeprom.bin and ram.bin written when the program is told to
// stop with SIGTERM or SIGINT). It also writes times.log there: for every
// vendor request, the microseconds at which its setup stage reached us and
// at which we had finished with it, then its trace line; and presented:
// what each board on the bus presents at power-up, as the host's sysfs
// shows it (its device descriptor in hexadecimal, then its serial string
// or "-"), before it says "ready".
//
// Each identity a board presents is a configfs gadget of its own
// (configfs_identity.h); re-enumeration unbinds the one from the board's UDC
// and binds the other. "ready" on standard output says that every board is
// bound. The boards take the UDCs in name order from FIRST_UDC (default 0),
// so that several of these programs can plug boards one after another.
#include <endian.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "simboard/simulation.h"
#include "simboard/state_files.h"
#include "tests/gadget/configfs_identity.h"
#include "usbdevice/driver_device.h"

namespace {

using gadget::Identity;

// A request left unanswered is left alone until the host has given up on it
// (the command's time-out), as reading ep0 while it is pending would stall it.
constexpr int64_t host_timeout_us = int64_t{CCyControlEndPoint::timeout_ms} * 1000;
constexpr int64_t silence_margin_us = 1'000'000;

volatile sig_atomic_t stop_requested = 0;
void request_stop(int) { stop_requested = 1; }

int64_t now_us() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000;
}

// One board model on one UDC, with the identities it has presented so far.
class BoardGadget {
 public:
  BoardGadget(int number, sim::BoardModel& model, std::string udc, std::FILE* times)
      : number_(number), model_(model), udc_(std::move(udc)), times_(times) {}

  bool plug() { return present_now(); }

  // The ep0 to wait on, or -1 while it must be left alone.
  int ep0_to_poll(int64_t now) const { return current_ && now >= quiet_until_ ? current_->ep0() : -1; }
  int64_t quiet_until() const { return current_ ? quiet_until_ : 0; }
  // While the board is off the bus after a re-enumeration, when it is due
  // back; 0 otherwise.
  int64_t back_at() const { return current_ == nullptr ? back_at_ : 0; }
  bool come_back() { return present_now(); }

  // Reads and handles one event of the bound identity.
  bool serve() {
    usb_functionfs_event event;
    ssize_t n = ::read(current_->ep0(), &event, sizeof event);
    if (n < 0) {
      // EIDRM: a setup we left unanswered was cancelled by a newer one.
      // EL2HLT: reading stalled such a setup, long after the host gave up.
      if (errno == EINTR || errno == EIDRM || errno == EL2HLT || errno == EAGAIN) return true;
      std::fprintf(stderr, "board_gadget: board %d: reading ep0: %s\n", number_, std::strerror(errno));
      return false;
    }
    if (n != sizeof event) {
      std::fprintf(stderr, "board_gadget: board %d: short event (%zd bytes)\n", number_, n);
      return false;
    }
    if (event.type != FUNCTIONFS_SETUP) return true;
    return setup(event.u.setup);
  }

 private:
  bool present_now() {
    Identity* next = nullptr;
    // The model's clock is the monotonic one, in milliseconds.
    const int64_t back = static_cast<int64_t>(model_.back_at()) * 1000;
    back_at_ = !model_.present() && back > now_us() ? back : 0;
    if (model_.present()) {
      const sim::Presentation& p = model_.presentation();
      for (const std::unique_ptr<Identity>& i : identities_)
        if (i->is(p)) next = i.get();
      if (next == nullptr) {
        identities_.push_back(std::make_unique<Identity>(number_, static_cast<int>(identities_.size()), p));
        if (!identities_.back()->ok()) return false;
        next = identities_.back().get();
      }
    }
    if (current_) current_->unbind();
    current_ = next;
    quiet_until_ = 0;
    return current_ == nullptr || current_->bind(udc_, model_.presentation().serial);
  }

  bool setup(const usb_ctrlrequest& raw) {
    int64_t arrived = now_us();
    usb::SetupPacket s{raw.bRequestType, raw.bRequest, le16toh(raw.wValue), le16toh(raw.wIndex), le16toh(raw.wLength)};
    bool in = (s.bmRequestType & USB_DIR_IN) != 0;
    unsigned connection = model_.connection();
    sim::Reply reply = model_.reply(connection, s);
    std::vector<uint8_t> data(s.wLength);
    int fd = current_->ep0();
    bool ok = true;
    // An OUT data stage, once taken, is acknowledged: a stall must come before it.
    if (!in && s.wLength > 0 && reply == sim::Reply::answer)
      ok = transfer(::read(fd, data.data(), data.size()), data.size());
    // Without its data the model fails the request, and the trace shows it.
    int moved = model_.control_transfer(connection, s, ok ? data.data() : nullptr);
    if (ok && moved >= 0) {
      if (in) {
        ok = transfer(::write(fd, data.data(), static_cast<std::size_t>(moved)), static_cast<std::size_t>(moved));
      } else if (s.wLength == 0) {
        ok = transfer(::read(fd, nullptr, 0), 0);
      } else if (moved != s.wLength) {
        // A control OUT is taken whole or not at all on the bus.
        std::fprintf(stderr, "board_gadget: board %d: %d of %u bytes taken, the host saw all\n", number_, moved,
                     s.wLength);
      }
    } else if (reply == sim::Reply::silent) {
      quiet_until_ = now_us() + host_timeout_us + silence_margin_us;
    } else if (ok) {
      // The wrong direction stalls ep0.
      if (in)
        (void)::read(fd, nullptr, 0);
      else
        (void)::write(fd, nullptr, 0);
    }
    if (times_) {
      std::fprintf(times_, "%lld %lld %s", static_cast<long long>(arrived), static_cast<long long>(now_us()),
                   sim::trace_line({s, moved}).c_str());
      std::fflush(times_);
    }
    // The loaded firmware leaves the bus once its 0xD3 is acknowledged.
    if (model_.connection() != connection) return present_now();
    return true;
  }

  // A data stage that failed is the host's doing (it gave up, or reset the
  // port): the request is over either way.
  bool transfer(ssize_t n, std::size_t expected) {
    if (n == static_cast<ssize_t>(expected)) return true;
    std::fprintf(stderr, "board_gadget: board %d: data stage: %s\n", number_, n < 0 ? std::strerror(errno) : "short");
    return false;
  }

  int number_;
  sim::BoardModel& model_;
  std::string udc_;
  std::FILE* times_;
  std::vector<std::unique_ptr<Identity>> identities_;
  Identity* current_ = nullptr;
  int64_t quiet_until_ = 0;
  int64_t back_at_ = 0;
};

// One line per board on the bus, as the guest writes them from sysfs.
bool write_presented(sim::Simulation& simulation, const std::string& folder) {
  std::FILE* f = std::fopen((folder + "/presented").c_str(), "we");
  if (f == nullptr) return false;
  for (int i = 0; i < simulation.board_count(); ++i) {
    const sim::BoardModel& model = simulation.board(i);
    if (!model.present()) continue;
    for (uint8_t b : sim::device_descriptor_bytes(model.presentation())) std::fprintf(f, "%02x", b);
    const sim::Presentation& p = model.presentation();
    std::fprintf(f, " %s\n", p.descriptor.iSerialNumber ? gadget::configfs_text(p.serial).c_str() : "-");
  }
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int first_udc = 0;
  if (argc == 4) {
    char* end = nullptr;
    long n = std::strtol(argv[3], &end, 10);
    if (*argv[3] == 0 || *end != 0 || n < 0 || n > 255) argc = 0;
    first_udc = static_cast<int>(n);
  }
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: board_gadget SETTINGS FOLDER [FIRST_UDC]\n");
    return 2;
  }
  sim::Settings settings;
  std::string error;
  if (!sim::parse_settings(argv[1], settings, error)) {
    std::fprintf(stderr, "board_gadget: %s\n", error.c_str());
    return 2;
  }
  std::vector<std::string> controllers = gadget::udcs();
  if (static_cast<int>(controllers.size()) < first_udc + settings.boards) {
    std::fprintf(stderr, "board_gadget: %d boards from UDC %d but %zu UDCs\n", settings.boards, first_udc,
                 controllers.size());
    return 1;
  }
  std::string folder = argv[2];

  struct sigaction action {};
  action.sa_handler = request_stop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigset_t blocked, during_poll;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigprocmask(SIG_BLOCK, &blocked, &during_poll);

  int status = 0;
  {
    sim::Simulation simulation(settings, folder);
    if (!simulation.ok()) {
      std::fprintf(stderr, "board_gadget: %s\n", simulation.error().c_str());
      return 1;
    }
    std::FILE* times = std::fopen((folder + "/times.log").c_str(), "we");
    std::vector<std::unique_ptr<BoardGadget>> boards;
    for (int i = 0; i < simulation.board_count(); ++i) {
      // Numbered by their UDC: the configfs names of two programs never meet.
      boards.push_back(
          std::make_unique<BoardGadget>(first_udc + i, simulation.board(i), controllers[first_udc + i], times));
      if (!boards.back()->plug()) status = 1;
    }
    if (status == 0 && !write_presented(simulation, folder)) {
      std::fprintf(stderr, "board_gadget: cannot write %s/presented\n", folder.c_str());
      status = 1;
    }
    if (status == 0) {
      std::printf("ready\n");
      std::fflush(stdout);
    }
    while (status == 0 && !stop_requested) {
      int64_t now = now_us();
      std::vector<pollfd> fds;
      std::vector<BoardGadget*> owners;
      int64_t wake = -1;
      for (const std::unique_ptr<BoardGadget>& b : boards) {
        int fd = b->ep0_to_poll(now);
        if (fd >= 0) {
          fds.push_back({fd, POLLIN, 0});
          owners.push_back(b.get());
        } else if (b->quiet_until() > now && (wake < 0 || b->quiet_until() < wake)) {
          wake = b->quiet_until();
        }
        if (b->back_at() > 0 && (wake < 0 || b->back_at() < wake)) wake = std::max(b->back_at(), now);
      }
      timespec timeout{};
      if (wake >= 0) {
        timeout.tv_sec = (wake - now) / 1'000'000;
        timeout.tv_nsec = (wake - now) % 1'000'000 * 1000;
      }
      int n = ::ppoll(fds.data(), fds.size(), wake >= 0 ? &timeout : nullptr, &during_poll);
      if (n < 0) {
        if (errno == EINTR) continue;
        std::perror("board_gadget: poll");
        status = 1;
        break;
      }
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if ((fds[i].revents & (POLLIN | POLLERR | POLLHUP)) && !owners[i]->serve()) status = 1;
      }
      for (const std::unique_ptr<BoardGadget>& b : boards)
        if (b->back_at() > 0 && now_us() >= b->back_at() && !b->come_back()) status = 1;
    }
    boards.clear();
    if (times) std::fclose(times);
  }  // the simulation writes eeprom.bin and ram.bin here
  return status;
}
