// A pinned run holds its port for its whole life: an exclusive advisory
// lock on a file named after the port, taken without waiting, so that a
// second run pinned to the same board stops before it touches anything.
#pragma once

#include <string>

namespace usb {

// Where runs over real USB keep their port locks: `run_lock` when it is a
// folder (Debian makes /run/lock writable by all), else `fallback`.
std::string port_lock_folder(const std::string& run_lock = "/run/lock", const std::string& fallback = "/tmp");

// FOLDER/vellamor-port-PORT.lock; `port` must be a port name, whose
// characters (digits, '-', '.') are safe in a file name.
std::string port_lock_path(const std::string& folder, const std::string& port);

enum class PortLock {
  taken,  // `fd` holds the lock; leave it open until the process ends
  held,   // another open of the file holds it
  failed  // the file could not be opened or locked: `error` says why
};

// Opens the lock file (made with mode 0644, whatever the umask, where missing),
// never through a symbolic link and only as a regular file, and takes the
// lock on a close-on-exec descriptor.
PortLock lock_port(const std::string& path, int& fd, std::string& error);

}  // namespace usb
