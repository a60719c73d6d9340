// Boards behind emulated usbfs: each board model sits at a physical port of
// an emulated USB bus (sysfs, device nodes and uevents of a umockdev
// testbed), and the usbfs ioctls that libusb issues on its device node are
// answered here, every control request by that board's sim::BoardModel. A
// program run with environment() reaches the boards through its own,
// unmodified libusb, as it would reach real ones.
//
// The process that makes an EmulatedBus must run under the umockdev preload
// library: call run_under_preload() first thing in main().
//
// What the host sees of a board:
//   - /sys/devices/usbB/.../B-P[.P...] with busnum, devnum, devpath, speed
//     (480), bConfigurationValue (1), idVendor, idProduct and descriptors
//     (the model's device descriptor, one configuration whose interface 0
//     has alternate settings 0 and 1 with the model's endpoints), so that
//     libusb reads the port path from the device's name and parent chain;
//     root hubs and the hubs on the way are made as needed;
//   - /dev/bus/usb/BBB/DDD, a new device number on every enumeration;
//   - standard requests answered from the model's presentation (string
//     descriptors: language 0x0409, index 3 the serial string), every other
//     control request handed to the model on the connection the node was
//     made for; one the model leaves unanswered (sim::Reply::silent)
//     stays in flight until the host discards it.
// A board whose EEPROM does not boot is never plugged in. When the model
// re-enumerates (0xD3) or leaves the bus, the node is
// removed with a "remove" uevent and, when the board is still there, made
// again with what the model now presents and an "add" uevent, at the same
// port unless the board's setup says it comes back at another.
//
// Thread-safety: the ioctls are answered on umockdev's own thread; every
// call here may be made from the test's thread while a program runs.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boardmodel/board_model.h"
#include "boardmodel/settings.h"

namespace usbfs {

// One fault at the kernel interface, shown by the first control request on
// the board that matches bmRequestType, bRequest and (if given) wValue.
// The faulted request never reaches the model.
struct Fault {
  enum class Kind {
    urb_status,      // the URB completes with status `error` (-EPIPE, -EPROTO, -ESHUTDOWN)
    submit_error,    // the submit fails with errno `error` (ENODEV)
    never_complete,  // the URB stays in flight until the host discards it
    late,            // the request is answered, its URB completes `delay_ms` later
    unplug,          // the board leaves the bus as the request is submitted (ENODEV)
  };
  Kind kind;
  uint8_t bmRequestType;
  uint8_t bRequest;
  std::optional<uint16_t> wValue;
  int error = 0;
  unsigned delay_ms = 0;
};

struct BoardSetup {
  std::string port = "1-1";  // physical port path, Linux style: BUS-PORT[.PORT...]
  sim::Settings settings;
  std::optional<std::vector<uint8_t>> eeprom;  // unset: a new board's, with the maker's firmware
  std::vector<Fault> faults;
  bool claim_busy = false;          // another program holds interface 0
  bool reset_reenumerates = false;  // the first port reset brings the board back under a new address
  bool node_unreadable = false;     // the device node's permission is taken away (mode 0600, root's)
  std::optional<gid_t> node_group;  // each device node root's and this group's, mode 0660, as the udev rule makes it
  std::string comes_back_at;        // where the board re-enumerates after 0xD3; empty: at its own port
};

class EmulatedBus {
 public:
  // Plugs the boards in, in order.
  explicit EmulatedBus(const std::vector<BoardSetup>& boards);
  ~EmulatedBus();
  EmulatedBus(const EmulatedBus&) = delete;
  EmulatedBus& operator=(const EmulatedBus&) = delete;

  // What a child needs in its environment to see the testbed, and a
  // folder of the testbed's own for the port locks of its runs.
  std::vector<std::string> environment() const;
  // The testbed's folder (the child of an unprivileged user must read it).
  std::string root() const;
  // Programs run side by side on the testbed must open their uevent
  // sockets at descriptor numbers of their own: umockdev names a socket
  // after its number, and the last program to bind a name takes it, so
  // the others hear no uevent again. Start each such program with this
  // many spare descriptors (run_command's `spare_descriptors`); every
  // call gives another number, two apart from the last, since a run opens
  // its socket after its port lock when pinned, before any lock when not.
  int spare_descriptors();
  // Lets an unprivileged user into the testbed made by root: its libudev
  // makes there the socket its event monitor listens on, and the preload
  // library reaches the ioctl sockets (the device nodes keep their modes).
  void admit_all_users() const;

  int board_count() const;
  // The model of a board; read it only while no program runs on it.
  const sim::BoardModel& model(int board) const;
  // Every vendor request the host sent the board, as the simulated board's
  // trace.log gives it (without line ends); a faulted one with -1.
  std::vector<std::string> requests(int board) const;
  // "/dev/bus/usb/BBB/DDD" as the host sees it; empty while off the bus.
  std::string device_node(int board) const;
  std::string port(int board) const;
  // The usbfs ioctls issued on the board's device node as it is now: none
  // when no program opened it since it was plugged in.
  long node_ioctls(int board) const;

  // Takes the board off the bus, and puts it back at another port (a new
  // device number, what the model presents now).
  void unplug(int board);
  void plug(int board, const std::string& port);
  void move(int board, const std::string& port);

  // How often each usbfs ioctl was issued, by name, over all boards.
  std::map<std::string, long> ioctl_counts() const;

  struct Board;
  struct Node;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
  std::atomic<int> spare_descriptors_{0};
};

// Re-executes the program with the umockdev preload library (and, under
// AddressSanitizer, without its check of the library order) unless it runs
// with it already. Returns only in the preloaded program.
void run_under_preload(char** argv);

}  // namespace usbfs
