#include "usbdevice/port_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace usb {

std::string port_lock_folder(const std::string& run_lock, const std::string& fallback) {
  struct stat info;
  return ::stat(run_lock.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? run_lock : fallback;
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

}  // namespace

PortLock lock_port(const std::string& path, int& fd, std::string& error) {
  fd = open_lock_file(path);
  if (fd < 0) {
    error = errno == ELOOP ? "a symbolic link, not followed" : std::strerror(errno);
    return PortLock::failed;
  }
  struct stat info;
  const bool stated = ::fstat(fd, &info) == 0;
  if (!stated || !S_ISREG(info.st_mode)) {
    error = stated ? "not a regular file" : std::strerror(errno);
    ::close(fd);
    fd = -1;
    return PortLock::failed;
  }
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return PortLock::taken;
  const bool held = errno == EWOULDBLOCK;
  if (!held) error = std::strerror(errno);
  ::close(fd);
  fd = -1;
  return held ? PortLock::held : PortLock::failed;
}

}  // namespace usb
