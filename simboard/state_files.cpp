#include "simboard/state_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/shown_text.h"
#include "files/input_file.h"
#include "files/whole_file.h"

namespace sim {

namespace {

std::string failure(const char* what, const std::string& path, int error_number) {
  return std::string(what) + " \"" + shown_text(path) + "\": " + std::strerror(error_number);
}

}  // namespace

bool make_folder(const std::string& folder, std::string& error) {
  if (::mkdir(folder.c_str(), 0777) == 0) return true;
  // Saved at once, because stat may overwrite errno.
  int error_number = errno;
  struct stat info;
  if (error_number == EEXIST && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
  // EEXIST here means that something other than a usable folder has the name, so the message says
  // "not a directory" instead of "exists".
  error = failure("cannot make the folder", folder, error_number == EEXIST ? ENOTDIR : error_number);
  return false;
}

bool read_image(const std::string& path, std::size_t size, std::vector<uint8_t>& bytes, std::string& error) {
  int fd = open_input_file(path.c_str());
  if (fd < 0) {
    // A missing file is a success that leaves `bytes` alone, so the caller's preset contents
    // stand.
    if (errno == ENOENT) return true;
    error = errno == EINVAL ? "cannot read \"" + shown_text(path) + "\": not a regular file"
                            : failure("cannot read", path, errno);
    return false;
  }
  // A file shorter than `size` leaves 0xFF in the remainder, like erased bytes; anything past
  // `size` is not read.
  bytes.assign(size, 0xFF);
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, bytes.data() + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = failure("cannot read", path, errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return true;
}

bool write_image(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes,
                 std::string& error, bool replace) {
  const std::string path = folder + "/" + name;
  int error_number = 0;
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) {
    error = failure("cannot write", path, errno);
    return false;
  }
  // A simulation's state need not outlast a power cut.
  const WholeFile how{replace ? Existing::replace : Existing::keep, false};
  const bool written = write_whole_file(folder_fd, name, bytes, how, error_number);
  ::close(folder_fd);
  if (!written) error = failure("cannot write", path, error_number);
  return written;
}

EepromFile::~EepromFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool EepromFile::take(const std::vector<uint8_t>& eeprom, std::size_t address, std::size_t n, std::string& error) {
  if (fd_ < 0) {
    // The first call stores the whole image, so address and n do not matter yet. The file is
    // opened only afterwards, so that the descriptor belongs to the file now under that name.
    if (!write_image(folder_, name_, eeprom, error)) return false;
    const std::string path = folder_ + "/" + name_;
    fd_ = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) {
      error = failure("cannot write", path, errno);
      return false;
    }
    return true;
  }
  for (std::size_t i = 0; i < n;) {
    // A write past the end wraps to address 0, so it may take two runs. With 8192 bytes, address
    // 8190 and n = 4, the first run is 2 bytes at 8190 and the second 2 bytes at 0.
    const std::size_t at = (address + i) % eeprom.size();
    const std::size_t run = std::min(n - i, eeprom.size() - at);
    const ssize_t written = ::pwrite(fd_, eeprom.data() + at, run, static_cast<off_t>(at));
    if (written != static_cast<ssize_t>(run)) {
      // A short write sets no errno, so it is reported as EIO.
      error = failure("cannot write", folder_ + "/" + name_, written < 0 ? errno : EIO);
      return false;
    }
    i += run;
  }
  return true;
}

std::string trace_line(const TraceEntry& entry) {
  // With a 32-bit int, the longest line takes 34 bytes with its newline and terminator, so nothing
  // is cut off.
  char line[64];
  std::snprintf(line, sizeof line, "%02X %02X %04X %04X %04X %d\n", entry.setup.bmRequestType, entry.setup.bRequest,
                entry.setup.wValue, entry.setup.wIndex, entry.setup.wLength, entry.moved);
  return line;
}

TraceFile::~TraceFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool TraceFile::open(const std::string& path, std::string& error) {
  // Not through a link: the trace goes into the folder and nowhere else.
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd_ >= 0) return true;
  error = failure("cannot open", path, errno);
  return false;
}

// O_APPEND puts each line at the end, so a later run adds to the trace that is already there.
bool TraceFile::append(const TraceEntry& entry) {
  if (fd_ < 0) return false;
  std::string line = trace_line(entry);
  return write_all(fd_, std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()));
}

}  // namespace sim
