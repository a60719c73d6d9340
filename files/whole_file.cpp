#include "files/whole_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>

PathParts split_path(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool write_all(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

namespace {

// A hidden name of the file's own, created exclusively: nobody's file or
// link at a guessed name is ever written.
int create_temporary(int folder_fd, const std::string& name, std::string& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint32_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != sizeof random) random = static_cast<uint32_t>(attempt);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random));
    temporary = "." + name + suffix;
    int fd = ::openat(folder_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Gives the temporary file the name, never over a file there unless told to.
bool take_name(int folder_fd, const std::string& temporary, const std::string& name, Existing existing) {
  if (existing == Existing::replace) return ::renameat(folder_fd, temporary.c_str(), folder_fd, name.c_str()) == 0;
  if (::renameat2(folder_fd, temporary.c_str(), folder_fd, name.c_str(), RENAME_NOREPLACE) == 0) return true;
  // A file system that cannot rename so can still refuse a link to a name in use.
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::linkat(folder_fd, temporary.c_str(), folder_fd, name.c_str(), 0) != 0) return false;
  ::unlinkat(folder_fd, temporary.c_str(), 0);
  return true;
}

}  // namespace

bool write_whole_file(int folder_fd, const std::string& name, std::span<const uint8_t> bytes, WholeFile how,
                      int& error_number) {
  assert(!name.empty() && name.find('/') == std::string::npos);
  std::string temporary;
  int fd = create_temporary(folder_fd, name, temporary);
  if (fd < 0) {
    error_number = errno;
    return false;
  }
  bool written = write_all(fd, bytes) && ::fchmod(fd, 0644) == 0 && (!how.synced || ::fsync(fd) == 0);
  error_number = written ? 0 : errno;
  if (::close(fd) != 0 && written) {
    written = false;
    error_number = errno;
  }
  if (written && take_name(folder_fd, temporary, name, how.existing)) {
    if (how.synced && ::fsync(folder_fd) != 0) {
      // The file is whole under its name; only its lasting is in doubt.
      error_number = errno;
      return false;
    }
    return true;
  }
  if (written) error_number = errno;
  ::unlinkat(folder_fd, temporary.c_str(), 0);
  if (written && how.existing == Existing::keep && error_number == EEXIST) return true;
  return false;
}
