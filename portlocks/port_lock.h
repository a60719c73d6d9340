// A pinned run holds its port for its whole life: an exclusive advisory
// lock on a file named after the port, taken without waiting, so that a
// second run pinned to the same board stops before it touches anything.
// The locks of every user's runs are kept in one folder that only the
// board's users may write, so that runs of any two of them exclude each
// other and nobody else can plant a file at a lock's name or hold a lock.
#pragma once

#include <sys/types.h>

#include <string>

namespace usb {

// What chooses the lock folder of a run that is not told one.
struct LockFolderChoice {
  std::string shared;  // the folder every user of the board shares: /run/vellamor
  std::string group;   // its group, the one the udev rule gives the board: plugdev
  uid_t user;          // the run's effective user
};

// This build's shared folder and group, as its tmpfiles.d line makes the
// folder, for this process's user.
LockFolderChoice default_lock_folder();

// `shared`, where only root and its group may write it and this user may:
// no symbolic link, owned by root, not writable by others, sticky where its
// group may write it (so that no user can remove or replace another's lock
// file). Root makes it where it is missing, as the tmpfiles.d line does:
// root's and `group`'s (root's group where `group` is unknown), mode 1770.
// There is no second choice: locks kept anywhere else would not keep out
// the runs of other users. False, with `error` one line that says what is
// wrong and what mends it.
// With `make` false (a check of what a run would do), a missing folder is
// not made: root's run passes where it could make it.
bool choose_lock_folder(const LockFolderChoice& choice, std::string& folder, std::string& error, bool make = true);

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

// What a lock is taken for. A look (vellamor-board list, a run that looks
// at the bus before it chooses) takes a shared lock for as long as it
// reads what a board presents; a run takes the exclusive one and waits out
// the looks, so that a look never makes a run fail.
enum class LockUse {
  run,   // exclusive: the board is the run's; held only by another run
  look,  // shared: no run holds the port meanwhile, and other looks may
};

// The longest a run waits for the looks at its port to end: a look opens
// the board and reads at most two of its strings, each transfer bounded by
// usb::transfer_timeout_ms, so only a board that answers neither holds a
// look this long.
constexpr unsigned longest_look_ms = 21000;

// Opens the lock file (made with mode 0644, whatever the umask, where
// missing), never through a symbolic link, and takes the lock on a
// close-on-exec descriptor. Only a regular file owned by one of the board's
// users is a lock file: root, this run's user, the folder's owner, or,
// where its group may write the folder, a member of that group. For a run,
// PortLock::held means another run holds it (or a look for longer than
// longest_look_ms); for a look, that a run holds it.
PortLock lock_port(const std::string& path, int& fd, std::string& error, LockUse use = LockUse::run);

}  // namespace usb
