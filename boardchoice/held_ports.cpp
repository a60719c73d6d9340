#include "boardchoice/held_ports.h"

#include <unistd.h>

#include "console/failure.h"
#include "console/shown_text.h"

namespace usb {

namespace {

// Why a board is left alone whose port's lock was not taken.
std::string reason(const std::string& path, PortLock lock, const std::string& error) {
  if (lock == PortLock::held) return "another run holds its port (lock file \"" + shown_text(path) + "\")";
  if (lock == PortLock::foreign) return "its port's lock file \"" + shown_text(path) + "\" is " + error;
  return "its port cannot be locked at \"" + shown_text(path) + "\": " + error;
}

}  // namespace

const std::string& HeldPorts::folder() {
  if (!chosen_) {
    folder_ = choose_();
    chosen_ = true;
  }
  return folder_;
}

PortLock HeldPorts::hold(const std::string& port, std::string& error) {
  if (held_.count(port) != 0) return PortLock::taken;
  // Our own look would keep us waiting.
  end_look(port);
  int fd = -1;
  const PortLock lock = lock_port(path(port), fd, error);
  // The descriptor stays open, and the lock held, until the process ends.
  if (lock == PortLock::taken) held_[port] = fd;
  return lock;
}

PortLock HeldPorts::probe(const std::string& port, std::string& error) {
  // A second open of our own lock file would find it held.
  if (held_.count(port) != 0) return PortLock::taken;
  int fd = -1;
  const PortLock lock = lock_port(path(port), fd, error, LockUse::look);
  if (lock == PortLock::taken) ::close(fd);
  return lock;
}

PortLock HeldPorts::begin_look(const std::string& port, std::string& error) {
  if (held_.count(port) != 0 || looking_.count(port) != 0) return PortLock::taken;
  int fd = -1;
  const PortLock lock = lock_port(path(port), fd, error, LockUse::look);
  if (lock == PortLock::taken) looking_[port] = fd;
  return lock;
}

void HeldPorts::end_look(const std::string& port) {
  const auto it = looking_.find(port);
  if (it == looking_.end()) return;
  ::close(it->second);
  looking_.erase(it);
}

std::unique_ptr<Port> HeldPortsBus::open(const GUID& id, int number) {
  const std::vector<Enumeration> all = ForwardingBus::enumerations(id);
  int seen_so_far = -1;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!seen(all[i].port) || ++seen_so_far != number) continue;
    // Found and opened in one enumeration, as the port's lock is taken.
    if (!all[i].port.empty()) return open_at(id, all[i].port);
    return ForwardingBus::open(id, static_cast<int>(i));
  }
  return nullptr;
}

std::unique_ptr<Port> HeldPortsBus::open_at(const GUID& id, const std::string& port) {
  if (port.empty()) return ForwardingBus::open_at(id, port);
  std::string error;
  // Held when another run took it since it was listed.
  const PortLock lock = ports_->hold(port, error);
  if (lock == PortLock::taken) return ForwardingBus::open_at(id, port);
  left_alone(port, reason(ports_->path(port), lock, error));
  return nullptr;
}

std::vector<Enumeration> HeldPortsBus::enumerations(const GUID& id) {
  std::vector<Enumeration> found;
  for (Enumeration& e : ForwardingBus::enumerations(id))
    if (seen(e.port)) found.push_back(std::move(e));
  return found;
}

bool HeldPortsBus::seen(const std::string& port) {
  if (port.empty()) return true;
  std::string error;
  const PortLock lock = ports_->probe(port, error);
  if (lock == PortLock::taken) return true;
  left_alone(port, reason(ports_->path(port), lock, error));
  return false;
}

void HeldPortsBus::left_alone(const std::string& port, const std::string& why) {
  if (!told_.insert(port).second) return;
  print_warning("the board at port %s is left alone: %s", port.c_str(), why.c_str());
}

}  // namespace usb
