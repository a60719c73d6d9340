// A pinned run holds its port for its whole life: an exclusive advisory
// lock on a file named after the port, taken without waiting, so that a
// second run pinned to the same board stops before it touches anything.
// The locks are kept where only the board's users may write, so that
// nobody else can plant a file at a lock's name or hold a lock.
#pragma once

#include <sys/types.h>

#include <string>

namespace usb {

// What chooses the lock folder of a run that is not told one.
struct LockFolderChoice {
  std::string station;      // the station's folder, made for root: /run/vellamor
  std::string runtime_dir;  // the user's own ($XDG_RUNTIME_DIR); empty: none
  uid_t user;               // the run's effective user
};

// The first folder of the choice that only the board's users may write,
// and this user may: `station` (made, mode 0700, where missing and the user
// is root), else `runtime_dir`. A folder qualifies when it is no symbolic
// link, is owned by root or the user, and nobody else may write it (a
// folder its group may write must be sticky). False, with `error` set,
// where neither does.
bool choose_lock_folder(const LockFolderChoice& choice, std::string& folder, std::string& error);

// FOLDER/vellamor-port-PORT.lock; `port` must be a port name, whose
// characters (digits, '-', '.') are safe in a file name.
std::string port_lock_path(const std::string& folder, const std::string& port);

enum class PortLock {
  taken,    // `fd` holds the lock; leave it open until the process ends
  held,     // another open of the file holds it
  foreign,  // the name holds no lock file of the board's users: `error`
            // says what it is, and whose
  failed    // the file could not be opened or locked: `error` says why
};

// Opens the lock file (made with mode 0644, whatever the umask, where
// missing), never through a symbolic link, and takes the lock on a
// close-on-exec descriptor. Only a regular file owned by one of the board's
// users is a lock file: root, this run's user, the folder's owner, or,
// where its group may write the folder, a member of that group.
PortLock lock_port(const std::string& path, int& fd, std::string& error);

}  // namespace usb
