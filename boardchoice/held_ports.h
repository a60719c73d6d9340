// Every run holds the port of each board it opens, pinned or not, until
// the process ends (portlocks/port_lock.h), and never sees a board whose
// port another run holds: that board is another run's, as if it were not
// on the bus, so it is neither opened nor counted (two instruments, one of
// them held by another run, are one instrument to this run).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "portlocks/port_lock.h"
#include "usbdevice/bus.h"

namespace usb {

// The port locks of this run, in one folder; each, once taken, is held
// until the process ends.
class HeldPorts {
 public:
  explicit HeldPorts(std::string folder) : folder_(std::move(folder)), chosen_(true) {}
  // The folder chosen by `choose` when a lock is first needed, so that a
  // run that finds no board is never told of a folder it did not need;
  // `choose` ends the process when there is none.
  explicit HeldPorts(std::function<std::string()> choose) : choose_(std::move(choose)) {}
  HeldPorts(const HeldPorts&) = delete;
  HeldPorts& operator=(const HeldPorts&) = delete;

  // Takes the lock of `port`, or finds it held by this run already;
  // `error` says why for PortLock::failed.
  PortLock hold(const std::string& port, std::string& error);
  // Whether a run could take the lock of `port` now: PortLock::taken when
  // no run holds it but this one; a look's lock, let go at once.
  PortLock probe(const std::string& port, std::string& error);
  // A look at the board at `port` (vellamor-board list, the serials of the
  // other boards): a look's lock, kept until end_look, which a run that
  // takes the port meanwhile waits out; PortLock::taken at once for a port
  // this run holds.
  PortLock begin_look(const std::string& port, std::string& error);
  void end_look(const std::string& port);
  std::string path(const std::string& port) { return port_lock_path(folder(), port); }

 private:
  const std::string& folder();

  std::string folder_;
  bool chosen_ = false;
  std::function<std::string()> choose_;
  std::map<std::string, int> held_;     // each port's lock file, open
  std::map<std::string, int> looking_;  // the looks under way
};

// Passes `bus` on without the boards whose port another run holds, said
// once per port on standard error, and takes the lock of each board it
// opens. A board at a port the carrier cannot name has no lock to take or
// heed.
class HeldPortsBus : public ForwardingBus {
 public:
  HeldPortsBus(std::unique_ptr<Bus> bus, std::unique_ptr<HeldPorts> ports)
      : ForwardingBus(std::move(bus)), ports_(std::move(ports)) {}

  std::unique_ptr<Port> open(const GUID& id, int number) override;
  std::unique_ptr<Port> open_at(const GUID& id, const std::string& port) override;
  std::vector<Enumeration> enumerations(const GUID& id) override;
  bool opens(const GUID& id, const Enumeration& which) override {
    return seen(which.port) && ForwardingBus::opens(id, which);
  }
  HeldPorts& ports() { return *ports_; }
  // The carrier beneath the run's pin, for a look at every board on the
  // bus (the serials they present); the bus passed on, without a pin.
  Bus& whole_bus() { return whole_ != nullptr ? *whole_ : inner(); }
  void set_whole_bus(Bus& carrier) { whole_ = &carrier; }

 private:
  // False for a port another run holds, or whose lock cannot be used.
  bool seen(const std::string& port);
  void left_alone(const std::string& port, const std::string& why);

  std::unique_ptr<HeldPorts> ports_;
  Bus* whole_ = nullptr;
  std::set<std::string> told_;
};

}  // namespace usb
