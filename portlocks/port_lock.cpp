#include "portlocks/port_lock.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "files/whole_file.h"
#include "timeutil/sleep.h"

namespace usb {

namespace {

// "user NAME (uid N)", or "uid N" for a user without a name.
std::string user_name(uid_t uid) {
  struct passwd entry, *found = nullptr;
  std::vector<char> text(16384);
  const std::string number = "uid " + std::to_string(uid);
  if (::getpwuid_r(uid, &entry, text.data(), text.size(), &found) == 0 && found != nullptr)
    return std::string("user ") + found->pw_name + " (" + number + ")";
  return number;
}

std::string group_name(gid_t gid) {
  struct group entry, *found = nullptr;
  std::vector<char> text(16384);
  if (::getgrgid_r(gid, &entry, text.data(), text.size(), &found) == 0 && found != nullptr) return found->gr_name;
  return "gid " + std::to_string(gid);
}

// The tmpfiles.d line's folder: root's and its group's, sticky.
constexpr mode_t shared_mode = 01770;

// Makes `choice.shared` as the tmpfiles.d line does, or says why not.
std::string make_shared_folder(const LockFolderChoice& choice) {
  gid_t gid = 0;
  struct group entry, *found = nullptr;
  std::vector<char> text(16384);
  if (::getgrnam_r(choice.group.c_str(), &entry, text.data(), text.size(), &found) == 0 && found != nullptr)
    gid = found->gr_gid;
  // Nobody else may enter it before it is the group's and sticky.
  if (::mkdir(choice.shared.c_str(), 0700) != 0) return errno == EEXIST ? "" : std::strerror(errno);
  const int fd = ::open(choice.shared.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const bool made = fd >= 0 && ::fchown(fd, 0, gid) == 0 && ::fchmod(fd, shared_mode) == 0;
  const std::string error = made ? "" : std::strerror(errno);
  if (fd >= 0) ::close(fd);
  return error;
}

}  // namespace

LockFolderChoice default_lock_folder() { return {VELLAMOR_LOCK_FOLDER, VELLAMOR_BOARD_GROUP, ::geteuid()}; }

bool choose_lock_folder(const LockFolderChoice& choice, std::string& folder, std::string& error, bool make) {
  const std::string& path = choice.shared;
  const std::string what = "the lock folder " + path + ", which every user of the board shares, ";
  const std::string elsewhere = "; or give a folder all of them use in VELLAMOR_LOCK_DIR";
  const std::string tmpfiles = "systemd-tmpfiles --create " VELLAMOR_LOCK_TMPFILES;
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT && choice.user == 0) {
    // systemd makes it at boot; a run of root's where that has not happened.
    const std::string parent = split_path(path).folder;
    if (!make) {
      if (::access(parent.c_str(), W_OK | X_OK) == 0) {
        folder = path;
        return true;
      }
      error = what + "is missing and cannot be made (" + std::strerror(errno) + "): " + tmpfiles +
              " makes it, as root" + elsewhere;
      return false;
    }
    if (const std::string made = make_shared_folder(choice); !made.empty()) {
      error = what + "is missing and cannot be made (" + made + "): " + tmpfiles + " makes it, as root" + elsewhere;
      return false;
    }
  }
  std::string wrong;
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) {
      error = what + "is missing: " + tmpfiles + " makes it, as root" + elsewhere;
      return false;
    }
    wrong = "out of reach (" + std::string(std::strerror(errno)) + ")";
  } else if (S_ISLNK(info.st_mode)) {
    wrong = "a symbolic link";
  } else if (!S_ISDIR(info.st_mode)) {
    wrong = "no folder";
  } else if (info.st_uid != 0) {
    wrong = "owned by " + user_name(info.st_uid);
  } else if ((info.st_mode & S_IWOTH) != 0) {
    wrong = "writable by others";
  } else if ((info.st_mode & S_IWGRP) != 0 && (info.st_mode & S_ISVTX) == 0) {
    wrong = "writable by its group and not sticky";
  }
  const std::string& group = choice.group;
  if (!wrong.empty()) {
    error = what + "is " + wrong + ": make it a folder of root's and group " + group + "'s, mode 1770, as " + tmpfiles +
            " does" + elsewhere;
    return false;
  }
  if (::access(path.c_str(), W_OK | X_OK) != 0) {
    const std::string where = path + ", the lock folder that every user of the board shares";
    if ((info.st_mode & S_IWGRP) == 0) {
      error = "only root may make locks in " + where + ": open it to group " + group + ", mode 1770, as " + tmpfiles +
              " does" + elsewhere;
    } else {
      const std::string its = group_name(info.st_gid);
      error = "only root and group " + its + " may make locks in " + where + ", and this user is not in " + its +
              ": join the group (then log in again)" + elsewhere;
    }
    return false;
  }
  folder = path;
  return true;
}

std::string port_lock_path(const std::string& folder, const std::string& port) {
  return folder + "/vellamor-port-" + port + ".lock";
}

namespace {

// Read-only, so that a lock file another user made (0644 under the usual
// umask) still serves; an advisory lock needs no write access. Non-blocking,
// so that a FIFO put at the name cannot hold the run at its open.
constexpr int open_flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

int open_lock_file(const std::string& path) {
  // An existing file is opened without O_CREAT: in a sticky folder open to
  // all, the kernel may refuse O_CREAT on a file of another user.
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::open(path.c_str(), open_flags);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = ::open(path.c_str(), open_flags | O_CREAT | O_EXCL, 0644);
    // Readable by all whatever the umask: every user's runs open it read-only.
    if (fd >= 0) ::fchmod(fd, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

std::string kind_of(mode_t mode) {
  if (S_ISREG(mode)) return "file";
  if (S_ISLNK(mode)) return "symbolic link";
  if (S_ISDIR(mode)) return "folder";
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISSOCK(mode)) return "socket";
  return "device";
}

// Whether `owner` may block the board's runs at a lock file in `folder`:
// root, this run's user, the folder's owner, and, where the folder's group
// may write it, that group's members.
bool one_of_the_boards_users(uid_t owner, const struct stat& folder) {
  if (owner == 0 || owner == ::geteuid() || owner == folder.st_uid) return true;
  if ((folder.st_mode & S_IWGRP) == 0) return false;
  struct passwd entry, *found = nullptr;
  std::vector<char> text(16384);
  if (::getpwuid_r(owner, &entry, text.data(), text.size(), &found) != 0 || found == nullptr) return false;
  if (found->pw_gid == folder.st_gid) return true;
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) return false;
  }
  for (int i = 0; i < count; ++i)
    if (groups[static_cast<std::size_t>(i)] == folder.st_gid) return true;
  return false;
}

int flock_now(int fd, int operation) {
  int result;
  do {
    result = ::flock(fd, operation | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Whether the lock that `fd` could not take is held only by looks: a
// shared lock on a second descriptor of the same file is granted then.
bool only_looks_hold(const std::string& path, int fd) {
  const int second = open_lock_file(path);
  if (second < 0) return false;
  struct stat a, b;
  const bool same = ::fstat(fd, &a) == 0 && ::fstat(second, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  const bool looks = same && flock_now(second, LOCK_SH) == 0;
  ::close(second);
  return looks;
}

// The exclusive lock, waiting while looks alone hold it.
int take_for_a_run(const std::string& path, int fd) {
  const uint64_t start = monotonic_ms();
  for (;;) {
    if (flock_now(fd, LOCK_EX) == 0) return 0;
    if (errno != EWOULDBLOCK) return -1;
    if (monotonic_ms() - start >= longest_look_ms || !only_looks_hold(path, fd)) {
      errno = EWOULDBLOCK;
      return -1;
    }
    sleep_ms(2);
  }
}

}  // namespace

PortLock lock_port(const std::string& path, int& fd, std::string& error, LockUse use) {
  fd = open_lock_file(path);
  struct stat info;
  if (fd < 0 && errno == ELOOP && ::lstat(path.c_str(), &info) == 0) {
    error = "a symbolic link of " + user_name(info.st_uid) + ", not a lock file";
    return PortLock::foreign;
  }
  if (fd < 0) {
    error = std::strerror(errno);
    return PortLock::failed;
  }
  struct stat folder;
  if (::fstat(fd, &info) != 0 || ::stat(split_path(path).folder.c_str(), &folder) != 0) {
    error = std::strerror(errno);
    ::close(fd);
    fd = -1;
    return PortLock::failed;
  }
  const std::string what = "a " + kind_of(info.st_mode) + " of " + user_name(info.st_uid);
  if (!S_ISREG(info.st_mode) || !one_of_the_boards_users(info.st_uid, folder)) {
    error = what + (S_ISREG(info.st_mode) ? ", who is none of the board's users" : ", not a lock file");
    ::close(fd);
    fd = -1;
    return PortLock::foreign;
  }
  const int result = use == LockUse::look ? flock_now(fd, LOCK_SH) : take_for_a_run(path, fd);
  if (result == 0) return PortLock::taken;
  const bool held = errno == EWOULDBLOCK;
  if (!held) error = std::strerror(errno);
  ::close(fd);
  fd = -1;
  return held ? PortLock::held : PortLock::failed;
}

}  // namespace usb
