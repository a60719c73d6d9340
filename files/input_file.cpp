#include "files/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string input_file_refusal(const char* path, int error_number) {
  struct stat status;
  if (error_number != EINVAL || ::stat(path, &status) != 0) return std::strerror(error_number);
  const char* what = S_ISFIFO(status.st_mode)                             ? "a FIFO"
                     : S_ISSOCK(status.st_mode)                           ? "a socket"
                     : S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) ? "a device"
                                                                          : "no regular file";
  return std::string(what) + ", not a regular file";
}

int open_input_file(const char* path) {
  // O_NONBLOCK: open of a FIFO without a writer would otherwise wait for one.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat status;
  int refusal = 0;
  if (::fstat(fd, &status) != 0)
    refusal = errno;
  else if (S_ISDIR(status.st_mode))
    refusal = EISDIR;
  else if (!S_ISREG(status.st_mode))
    refusal = EINVAL;
  // Regular files never block; the flag goes so reads behave as usual.
  else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    refusal = errno;
  if (refusal == 0) return fd;
  ::close(fd);
  errno = refusal;
  return -1;
}
