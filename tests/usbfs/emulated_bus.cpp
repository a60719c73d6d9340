#include "emulated_bus.h"

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "boardchoice/port_pin.h"
#include "boardmodel/maker_eeprom.h"
#include "simboard/state_files.h"

namespace usbfs {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t standard_in = 0x80;
constexpr uint8_t get_descriptor = 0x06;
constexpr uint16_t language_us = 0x0409;

// A place on the bus: "1-4.2" is bus 1, port 4 of the root hub, port 2 of
// the hub there.
struct PortPath {
  int bus = 0;
  std::vector<int> ports;

  // Only what the command takes for a port name.
  static PortPath parse(const std::string& text) {
    if (!usb::is_port_name(text)) throw std::invalid_argument("port path " + text);
    PortPath p;
    std::size_t dash = text.find('-');
    p.bus = std::stoi(text.substr(0, dash));
    for (std::size_t at = dash; at != std::string::npos; at = text.find('.', at + 1))
      p.ports.push_back(std::stoi(text.substr(at + 1)));
    return p;
  }
  // The kernel's name of the device at the first `depth` ports. Built by
  // appending: GCC 12 warns falsely on a literal + string here.
  std::string name(std::size_t depth) const {
    std::string n = depth == 0 ? "usb" : "";
    n += std::to_string(bus);
    if (depth > 0) {
      n += '-';
      n += devpath(depth);
    }
    return n;
  }
  std::string sysfs(std::size_t depth) const {
    std::string path = "/devices";
    for (std::size_t i = 0; i <= depth; ++i) {
      path += '/';
      path += name(i);
    }
    return path;
  }
  // The ports joined by dots, as sysfs's devpath gives them ("0" for a root hub).
  std::string devpath(std::size_t depth) const {
    if (depth == 0) return "0";
    std::string n;
    for (std::size_t i = 0; i < depth; ++i) {
      if (i) n += '.';
      n += std::to_string(ports[i]);
    }
    return n;
  }
};

void put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// A hub: what libusb reads of the root hubs and of the hubs on the way.
std::vector<uint8_t> hub_descriptors() {
  return {0x12, 0x01, 0x00, 0x02, 0x09, 0x00, 0x01, 0x40, 0x6B, 0x1D, 0x02, 0x00, 0x00, 0x01, 0x00,
          0x00, 0x00, 0x01, 0x09, 0x02, 0x19, 0x00, 0x01, 0x01, 0x00, 0xE0, 0x00, 0x09, 0x04, 0x00,
          0x00, 0x01, 0x09, 0x00, 0x00, 0x00, 0x07, 0x05, 0x81, 0x03, 0x04, 0x00, 0x0C};
}

std::string hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char two[3];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    text += two;
  }
  return text;
}

std::string three_digits(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "%03d", n);
  return text;
}

// The testbed's text for one USB device.
std::string device_record(const std::string& sysfs, int bus, int devnum, const std::string& devpath, uint16_t vendor,
                          uint16_t product, const std::vector<uint8_t>& descriptors) {
  char ids[64];
  std::snprintf(ids, sizeof ids, "A: idVendor=%04x\\n\nA: idProduct=%04x\\n\n", vendor, product);
  std::string node = "bus/usb/" + three_digits(bus) + "/" + three_digits(devnum);
  return "P: " + sysfs + "\nN: " + node + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n" +
         "E: DEVNAME=/dev/" + node + "\nE: BUSNUM=" + three_digits(bus) + "\nE: DEVNUM=" + three_digits(devnum) +
         "\nA: busnum=" + std::to_string(bus) + "\\n\nA: devnum=" + std::to_string(devnum) +
         "\\n\nA: devpath=" + devpath + "\\n\nA: speed=480\\n\nA: bConfigurationValue=1\\n\n" + ids +
         "H: descriptors=" + hex(descriptors) + "\n\n";
}

const char* ioctl_name(unsigned long request) {
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES:
      return "GET_CAPABILITIES";
    case USBDEVFS_CLAIMINTERFACE:
      return "CLAIMINTERFACE";
    case USBDEVFS_DISCONNECT_CLAIM:
      return "DISCONNECT_CLAIM";
    case USBDEVFS_RELEASEINTERFACE:
      return "RELEASEINTERFACE";
    case USBDEVFS_SETINTERFACE:
      return "SETINTERFACE";
    case USBDEVFS_RESET:
      return "RESET";
    case USBDEVFS_SUBMITURB:
      return "SUBMITURB";
    case USBDEVFS_REAPURB:
      return "REAPURB";
    case USBDEVFS_REAPURBNDELAY:
      return "REAPURBNDELAY";
    case USBDEVFS_DISCARDURB:
      return "DISCARDURB";
    case USBDEVFS_GETDRIVER:
      return "GETDRIVER";
    case USBDEVFS_IOCTL:
      return "IOCTL";
    case USBDEVFS_CONTROL:
      return "CONTROL";
    case USBDEVFS_GET_SPEED:
      return "GET_SPEED";
    case USBDEVFS_CONNECTINFO:
      return "CONNECTINFO";
    default:
      return nullptr;
  }
}

struct DataRef {
  UMockdevIoctlData* data = nullptr;
  explicit DataRef(UMockdevIoctlData* d) : data(d) {}
  ~DataRef() {
    if (data) umockdev_ioctl_data_unref(data);
  }
  DataRef(const DataRef&) = delete;
  DataRef& operator=(const DataRef&) = delete;
};

}  // namespace

// A URB the host submitted and has not reaped yet.
struct Urb {
  uint64_t address;  // in the host's memory
  int status;
  int actual_length;
  Clock::time_point ready;
  bool never;  // completes only when discarded
  // The open file that submitted it, which alone reaps it, as the kernel
  // keeps each open file's URBs: two programs may have one device open.
  const UMockdevIoctlClient* owner = nullptr;
};

struct EmulatedBus::Board {
  explicit Board(const BoardSetup& s)
      : setup(s),
        model(s.settings, s.eeprom.value_or(sim::maker_eeprom(s.settings))),
        fault_used(s.faults.size(), false) {}
  BoardSetup setup;
  sim::BoardModel model;
  std::vector<std::string> record;
  std::vector<bool> fault_used;
  bool reset_done = false;
  Node* node = nullptr;  // null while off the bus
  std::string port;
};

// One enumeration of a board: a device number and its node.
struct EmulatedBus::Node {
  Impl* bus;
  Board* board;
  int busnum;
  int devnum;
  std::string syspath;  // /sys/devices/...
  std::string devnode;  // /dev/bus/usb/BBB/DDD
  unsigned connection;
  sim::Presentation presentation;
  UMockdevIoctlBase* handler = nullptr;
  bool gone = false;
  bool leaving = false;  // a removal is on its way
  long ioctls = 0;
  std::deque<Urb> urbs;
};

class EmulatedBus::Impl {
 public:
  explicit Impl(const std::vector<BoardSetup>& setups) {
    const char* preload = std::getenv("LD_PRELOAD");
    if (!preload || !std::strstr(preload, "libumockdev-preload"))
      throw std::runtime_error("not under the umockdev preload library");
    testbed_ = umockdev_testbed_new();
    std::filesystem::create_directory(lock_folder());
    for (const BoardSetup& s : setups) boards_.push_back(std::make_unique<Board>(s));
    hub_thread_ = std::thread([this] { hub_loop(); });
    for (std::size_t i = 0; i < boards_.size(); ++i) plug(static_cast<int>(i), setups[i].port);
  }

  ~Impl() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stopping_ = true;
    }
    cv_.notify_all();
    hub_thread_.join();
    for (auto& n : nodes_)
      if (n->handler) {
        umockdev_testbed_detach_ioctl(testbed_, n->devnode.c_str(), nullptr);
        g_object_unref(n->handler);
      }
    g_object_unref(testbed_);
  }

  std::vector<std::string> environment() const {
    std::vector<std::string> env;
    for (const char* name : {"LD_PRELOAD", "UMOCKDEV_DIR"})
      if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    // The runs on this bus keep their port locks with it, not in the machine's.
    env.push_back("VELLAMOR_LOCK_DIR=" + lock_folder());
    return env;
  }

  std::string lock_folder() const { return root() + "/vellamor-locks"; }

  std::string root() const {
    gchar* dir = umockdev_testbed_get_root_dir(testbed_);
    std::string r = dir;
    g_free(dir);
    return r;
  }

  int board_count() const { return static_cast<int>(boards_.size()); }
  const sim::BoardModel& model(int b) const { return board(b).model; }

  std::vector<std::string> requests(int b) const {
    std::lock_guard<std::mutex> lock(m_);
    return board(b).record;
  }

  std::string device_node(int b) const {
    std::lock_guard<std::mutex> lock(m_);
    const Node* n = board(b).node;
    return n && !n->gone ? n->devnode : "";
  }

  std::string port(int b) const {
    std::lock_guard<std::mutex> lock(m_);
    return board(b).port;
  }

  long node_ioctls(int b) const {
    std::lock_guard<std::mutex> lock(m_);
    const Node* n = board(b).node;
    return n ? n->ioctls : 0;
  }

  std::map<std::string, long> ioctl_counts() const {
    std::lock_guard<std::mutex> lock(m_);
    return ioctl_counts_;
  }

  // Enumerates the board at `port` with what its model presents now.
  void plug(int b, const std::string& port) {
    PortPath where = PortPath::parse(port);
    std::lock_guard<std::mutex> bed(bed_m_);
    std::unique_lock<std::mutex> lock(m_);
    Board& brd = board(b);
    assert(brd.node == nullptr);
    brd.port = port;
    // A board off the bus (its EEPROM does not boot, say) gets no node.
    if (!brd.model.present()) return;
    for (std::size_t depth = 0; depth < where.ports.size(); ++depth) {
      std::string sysfs = where.sysfs(depth);
      if (!hubs_.insert(sysfs).second) continue;
      int devnum = next_devnum(where.bus, depth == 0);
      add(device_record(sysfs, where.bus, devnum, where.devpath(depth), 0x1D6B, 0x0002, hub_descriptors()));
    }
    auto node = std::make_unique<Node>();
    node->bus = this;
    node->board = &brd;
    node->busnum = where.bus;
    node->devnum = next_devnum(where.bus, false);
    node->syspath = "/sys" + where.sysfs(where.ports.size());
    node->devnode = "/dev/bus/usb/" + three_digits(where.bus) + "/" + three_digits(node->devnum);
    node->connection = brd.model.connection();
    node->presentation = brd.model.presentation();
    node->handler = umockdev_ioctl_base_new();
    g_signal_connect(node->handler, "handle-ioctl", G_CALLBACK(on_ioctl), node.get());
    g_signal_connect(node->handler, "client-vanished", G_CALLBACK(on_vanished), node.get());
    Node* n = node.get();
    nodes_.push_back(std::move(node));
    brd.node = n;
    const usb::USB_DEVICE_DESCRIPTOR& d = n->presentation.descriptor;
    std::vector<uint8_t> descriptors = sim::device_descriptor_bytes(n->presentation);
    std::vector<uint8_t> config = sim::configuration_bytes(n->presentation);
    descriptors.insert(descriptors.end(), config.begin(), config.end());
    std::string record = device_record(where.sysfs(where.ports.size()), where.bus, n->devnum,
                                       where.devpath(where.ports.size()), d.idVendor, d.idProduct, descriptors);
    bool unreadable = brd.setup.node_unreadable;
    const std::optional<gid_t> group = brd.setup.node_group;
    lock.unlock();

    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed_, n->devnode.c_str(), n->handler, &error)) fail("attach_ioctl", error);
    add(record);
    if (unreadable) {
      std::string file = root() + n->devnode;
      if (::chown(file.c_str(), 0, 0) != 0 || ::chmod(file.c_str(), 0600) != 0)
        throw std::runtime_error("cannot take the permission of " + file + " away");
    }
    if (group) {
      // The preload library's socket for the node is the testbed's, open to all.
      std::string file = root() + n->devnode, socket = root() + "/ioctl" + n->devnode;
      if (::chown(file.c_str(), 0, *group) != 0 || ::chmod(file.c_str(), 0660) != 0 ||
          ::chmod(socket.c_str(), 0777) != 0)
        throw std::runtime_error("cannot give " + file + " to its group");
    }
    umockdev_testbed_uevent(testbed_, n->syspath.c_str(), "add");
  }

  void unplug(int b) {
    Node* n;
    {
      std::lock_guard<std::mutex> lock(m_);
      n = board(b).node;
      if (n == nullptr) return;
      n->gone = true;
      board(b).node = nullptr;
      // As the kernel ends them when a device goes: the host reaps them,
      // then hears that the device is gone.
      for (Urb& u : n->urbs)
        if (u.never) u = {u.address, -ESHUTDOWN, 0, Clock::now(), false, u.owner};
    }
    std::lock_guard<std::mutex> bed(bed_m_);
    // The uevent is read from the device's sysfs entry, so it goes first.
    umockdev_testbed_uevent(testbed_, n->syspath.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, n->syspath.c_str());
  }

  static gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer node) {
    Node* n = static_cast<Node*>(node);
    return n->bus->answer(*n, client);
  }

  // A closed file's URBs go with it, as the kernel ends them at close: no
  // later file that happens to get its address can reap them.
  static void on_vanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer node) {
    Node* n = static_cast<Node*>(node);
    std::lock_guard<std::mutex> lock(n->bus->m_);
    std::erase_if(n->urbs, [client](const Urb& u) { return u.owner == client; });
  }

 private:
  Board& board(int b) const {
    assert(b >= 0 && b < board_count());
    return *boards_[static_cast<std::size_t>(b)];
  }

  int next_devnum(int bus, bool root_hub) {
    if (root_hub) return 1;
    int& last = devnums_[bus];
    last = last < 1 ? 2 : last + 1;
    return last;
  }

  void add(const std::string& record) {
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error)) fail("add_from_string", error);
  }

  [[noreturn]] static void fail(const char* what, GError* error) {
    std::string text = std::string(what) + ": " + (error ? error->message : "failed");
    if (error) g_error_free(error);
    throw std::runtime_error(text);
  }

  // Removal and re-enumeration wait for the host's ioctl to be answered,
  // as a board leaves the bus only after it acknowledged the request. Each
  // runs at its time, in the order given among those of one time.
  void later(Clock::time_point when, std::function<void()> action) {
    queue_.emplace(when, std::move(action));
    cv_.notify_all();
  }

  // Told to stop, it runs what is left at once.
  void hub_loop() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      if (queue_.empty()) {
        if (stopping_) return;
        cv_.wait(lock);
        continue;
      }
      auto first = queue_.begin();
      if (!stopping_ && first->first > Clock::now()) {
        cv_.wait_until(lock, first->first);
        continue;
      }
      std::function<void()> action = std::move(first->second);
      queue_.erase(first);
      lock.unlock();
      action();
      lock.lock();
    }
  }

  // The board leaves the bus `after` from now; it comes back at the same
  // port when it is still there (after a re-enumeration, once its model is
  // back on the bus), and not after it left for good. `elsewhere`: the
  // port it comes back at instead.
  void reenumerate(Node& n, bool come_back, std::chrono::milliseconds after = std::chrono::milliseconds(0),
                   const std::string& elsewhere = "") {
    if (n.leaving) return;
    n.leaving = true;
    int b = static_cast<int>(std::find_if(boards_.begin(), boards_.end(),
                                          [&](const std::unique_ptr<Board>& p) { return p.get() == n.board; }) -
                             boards_.begin());
    const Clock::time_point leaves = Clock::now() + after;
    later(leaves, [this, b] { unplug(b); });
    if (!come_back) return;
    // The model's clock is the monotonic one that Clock reads.
    const Clock::time_point back{std::chrono::milliseconds(n.board->model.back_at())};
    later(std::max(leaves, back), [this, b, at = elsewhere] {
      if (board(b).model.present()) plug(b, at.empty() ? port(b) : at);
    });
  }

  gboolean answer(Node& n, UMockdevIoctlClient* client) {
    unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard<std::mutex> lock(m_);
    const char* name = ioctl_name(request);
    ++ioctl_counts_[name ? name : "other"];
    ++n.ioctls;
    bool reap = request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY;
    // A board off the bus answers nothing but the reaping of what it had.
    if (n.gone && !reap) {
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return TRUE;
    }
    switch (request) {
      case USBDEVFS_GET_CAPABILITIES: {
        DataRef caps(umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr));
        uint32_t value = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                         USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
        std::memcpy(caps.data->data, &value, sizeof value);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
      }
      case USBDEVFS_CLAIMINTERFACE:
      case USBDEVFS_DISCONNECT_CLAIM: {
        DataRef which(umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr));
        unsigned interface;
        std::memcpy(&interface, which.data->data, sizeof interface);
        if (interface != 0)
          umockdev_ioctl_client_complete(client, -1, ENOENT);
        else if (n.board->setup.claim_busy)
          umockdev_ioctl_client_complete(client, -1, EBUSY);
        else
          umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
      }
      case USBDEVFS_RELEASEINTERFACE:
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
      case USBDEVFS_SETINTERFACE: {
        DataRef which(umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_setinterface), nullptr));
        usbdevfs_setinterface s;
        std::memcpy(&s, which.data->data, sizeof s);
        bool ok = s.interface == 0 && s.altsetting < 2;
        umockdev_ioctl_client_complete(client, ok ? 0 : -1, ok ? 0 : EINVAL);
        return TRUE;
      }
      case USBDEVFS_RESET:
        if (n.board->setup.reset_reenumerates && !n.board->reset_done) {
          // As the kernel does when a device reset makes the device enumerate
          // anew; the old device stays listed a while, as until udev tells.
          n.board->reset_done = true;
          n.gone = true;
          reenumerate(n, true, std::chrono::milliseconds(300));
          umockdev_ioctl_client_complete(client, -1, ENODEV);
        } else {
          umockdev_ioctl_client_complete(client, 0, 0);
        }
        return TRUE;
      case USBDEVFS_SUBMITURB:
        submit(n, client, arg);
        return TRUE;
      case USBDEVFS_REAPURB:
      case USBDEVFS_REAPURBNDELAY:
        reap_one(n, client, arg);
        return TRUE;
      case USBDEVFS_DISCARDURB: {
        uint64_t address;
        std::memcpy(&address, arg->data, sizeof address);
        auto u = std::find_if(n.urbs.begin(), n.urbs.end(),
                              [&](const Urb& x) { return x.owner == client && x.address == address; });
        if (u == n.urbs.end()) {
          umockdev_ioctl_client_complete(client, -1, EINVAL);
        } else {
          *u = {address, -ENOENT, 0, Clock::now(), false, client};
          umockdev_ioctl_client_complete(client, 0, 0);
        }
        return TRUE;
      }
      case USBDEVFS_GETDRIVER:
      case USBDEVFS_IOCTL:
        // No kernel driver is bound to the interface.
        umockdev_ioctl_client_complete(client, -1, ENODATA);
        return TRUE;
      case USBDEVFS_GET_SPEED:
        umockdev_ioctl_client_complete(client, 3, 0);  // high speed
        return TRUE;
      default:
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return TRUE;
    }
  }

  void submit(Node& n, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    uint64_t address;
    std::memcpy(&address, arg->data, sizeof address);
    DataRef urb_data(umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr));
    usbdevfs_urb urb;
    std::memcpy(&urb, urb_data.data->data, sizeof urb);
    // Only the default pipe is used: anything else is a fault of the host.
    if (urb.type != USBDEVFS_URB_TYPE_CONTROL || urb.endpoint != 0 || urb.buffer_length < 8) {
      umockdev_ioctl_client_complete(client, -1, EINVAL);
      return;
    }
    DataRef buffer(umockdev_ioctl_data_resolve(urb_data.data, offsetof(usbdevfs_urb, buffer),
                                               static_cast<std::size_t>(urb.buffer_length), nullptr));
    uint8_t* b = buffer.data->data;
    usb::SetupPacket setup{b[0], b[1], static_cast<uint16_t>(b[2] | b[3] << 8), static_cast<uint16_t>(b[4] | b[5] << 8),
                           static_cast<uint16_t>(b[6] | b[7] << 8)};
    if (setup.wLength > urb.buffer_length - 8) {
      umockdev_ioctl_client_complete(client, -1, EINVAL);
      return;
    }
    bool vendor = (setup.bmRequestType & 0x60) != 0;
    Board& brd = *n.board;
    const Fault* fault = nullptr;
    for (std::size_t i = 0; i < brd.setup.faults.size() && fault == nullptr; ++i) {
      const Fault& f = brd.setup.faults[i];
      if (brd.fault_used[i] || f.bmRequestType != setup.bmRequestType || f.bRequest != setup.bRequest) continue;
      if (f.wValue && *f.wValue != setup.wValue) continue;
      brd.fault_used[i] = true;
      fault = &f;
    }
    Urb done{address, 0, 0, Clock::now(), false, client};
    if (fault != nullptr && fault->kind != Fault::Kind::late) {
      if (vendor) brd.record.push_back(line(setup, -1));
      switch (fault->kind) {
        case Fault::Kind::urb_status:
          done.status = fault->error;
          break;
        case Fault::Kind::never_complete:
          done.never = true;
          break;
        case Fault::Kind::unplug:
          n.gone = true;
          reenumerate(n, false);
          umockdev_ioctl_client_complete(client, -1, ENODEV);
          return;
        default:
          umockdev_ioctl_client_complete(client, -1, fault->error);
          return;
      }
      n.urbs.push_back(done);
      umockdev_ioctl_client_complete(client, 0, 0);
      return;
    }
    if (fault != nullptr) done.ready += std::chrono::milliseconds(fault->delay_ms);
    uint8_t* data = b + 8;
    int moved;
    if (vendor) {
      // A request the model leaves unanswered stays in flight, as on a bus.
      if (brd.model.reply(n.connection, setup) == sim::Reply::silent) done.never = true;
      moved = brd.model.control_transfer(n.connection, setup, data);
      brd.record.push_back(line(setup, moved));
      if (!brd.model.connected(n.connection))
        reenumerate(n, true, std::chrono::milliseconds(0), brd.setup.comes_back_at);
    } else {
      moved = standard_request(n.presentation, setup, data);
    }
    done.status = moved < 0 ? -EPIPE : 0;
    done.actual_length = std::max(moved, 0);
    n.urbs.push_back(done);
    umockdev_ioctl_client_complete(client, 0, 0);
  }

  static std::string line(const usb::SetupPacket& setup, int moved) {
    std::string text = sim::trace_line({setup, moved});
    text.pop_back();
    return text;
  }

  // GET_DESCRIPTOR from what the board presents; anything else stalls.
  static int standard_request(const sim::Presentation& p, const usb::SetupPacket& s, uint8_t* data) {
    if (s.bmRequestType != standard_in || s.bRequest != get_descriptor) return -1;
    std::vector<uint8_t> d;
    uint8_t type = static_cast<uint8_t>(s.wValue >> 8), index = static_cast<uint8_t>(s.wValue & 0xFF);
    if (type == 1) {
      d = sim::device_descriptor_bytes(p);
    } else if (type == 2 && index == 0) {
      d = sim::configuration_bytes(p);
    } else if (type == 3 && index == 0) {
      d = {4, 3, language_us & 0xFF, language_us >> 8};
    } else if (type == 3 && index == p.descriptor.iSerialNumber && s.wIndex == language_us) {
      std::size_t units = std::min<std::size_t>(p.serial.size(), sim::max_serial_chars);
      d = {static_cast<uint8_t>(2 + 2 * units), 3};
      for (std::size_t i = 0; i < units; ++i) put16(d, static_cast<uint16_t>(p.serial[i]));
    } else {
      return -1;
    }
    std::size_t n = std::min<std::size_t>(d.size(), s.wLength);
    std::copy_n(d.begin(), n, data);
    return static_cast<int>(n);
  }

  void reap_one(Node& n, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    Clock::time_point now = Clock::now();
    auto u = std::find_if(n.urbs.begin(), n.urbs.end(),
                          [&](const Urb& x) { return x.owner == client && !x.never && x.ready <= now; });
    if (u == n.urbs.end()) {
      const bool none = std::none_of(n.urbs.begin(), n.urbs.end(), [&](const Urb& x) { return x.owner == client; });
      umockdev_ioctl_client_complete(client, -1, n.gone && none ? ENODEV : EAGAIN);
      return;
    }
    Urb urb = *u;
    n.urbs.erase(u);
    // The host's pointer gets the URB's address; the URB its outcome.
    DataRef pointer(umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr));
    std::memcpy(pointer.data->data, &urb.address, sizeof urb.address);
    DataRef urb_data(umockdev_ioctl_data_resolve(pointer.data, 0, sizeof(usbdevfs_urb), nullptr));
    usbdevfs_urb* out = reinterpret_cast<usbdevfs_urb*>(urb_data.data->data);
    out->status = urb.status;
    out->actual_length = urb.actual_length;
    umockdev_ioctl_client_complete(client, 0, 0);
  }

  UMockdevTestbed* testbed_ = nullptr;
  mutable std::mutex m_;  // the boards, nodes and counts
  std::mutex bed_m_;      // calls into the testbed
  std::vector<std::unique_ptr<Board>> boards_;
  std::vector<std::unique_ptr<Node>> nodes_;  // kept: the host may still hold a removed one
  std::set<std::string> hubs_;
  std::map<int, int> devnums_;
  std::map<std::string, long> ioctl_counts_;
  std::multimap<Clock::time_point, std::function<void()>> queue_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread hub_thread_;
};

EmulatedBus::EmulatedBus(const std::vector<BoardSetup>& boards) : impl_(std::make_unique<Impl>(boards)) {}
EmulatedBus::~EmulatedBus() = default;
std::vector<std::string> EmulatedBus::environment() const { return impl_->environment(); }
std::string EmulatedBus::root() const { return impl_->root(); }
int EmulatedBus::board_count() const { return impl_->board_count(); }
const sim::BoardModel& EmulatedBus::model(int board) const { return impl_->model(board); }
std::vector<std::string> EmulatedBus::requests(int board) const { return impl_->requests(board); }
std::string EmulatedBus::device_node(int board) const { return impl_->device_node(board); }
std::string EmulatedBus::port(int board) const { return impl_->port(board); }
long EmulatedBus::node_ioctls(int board) const { return impl_->node_ioctls(board); }

int EmulatedBus::spare_descriptors() { return 2 * spare_descriptors_++; }

void EmulatedBus::admit_all_users() const {
  const std::string folder = root();
  ::chmod(folder.c_str(), 0777);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (!entry.is_symlink() && (entry.is_directory() || entry.is_socket())) ::chmod(entry.path().c_str(), 0777);
}
void EmulatedBus::unplug(int board) { impl_->unplug(board); }
void EmulatedBus::plug(int board, const std::string& port) { impl_->plug(board, port); }
void EmulatedBus::move(int board, const std::string& port) {
  impl_->unplug(board);
  impl_->plug(board, port);
}
std::map<std::string, long> EmulatedBus::ioctl_counts() const { return impl_->ioctl_counts(); }

void run_under_preload(char** argv) {
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload && std::strstr(preload, "libumockdev-preload")) return;
  std::string value = "libumockdev-preload.so.0";
  if (preload && *preload) value += std::string(":") + preload;
  setenv("LD_PRELOAD", value.c_str(), 1);
  // The sanitizers' runtime wants to come first; here the preload does.
  std::string asan = "verify_asan_link_order=0";
  if (const char* old = std::getenv("ASAN_OPTIONS"); old && *old) asan = std::string(old) + ":" + asan;
  setenv("ASAN_OPTIONS", asan.c_str(), 1);
  execv("/proc/self/exe", argv);
  std::perror("re-executing under the umockdev preload library");
  std::exit(1);
}

}  // namespace usbfs
