#include "remaster/console_tail.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

constexpr std::size_t kept = 4096;
// Never destroyed: the streams are flushed at exit after every destructor.
std::string& tail = *new std::string;

ssize_t pass_on(void*, const char* bytes, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = write(1, bytes + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
    done += static_cast<std::size_t>(w);
  }
  tail.append(bytes, n);
  if (tail.size() > 2 * kept) tail.erase(0, tail.size() - kept);
  return static_cast<ssize_t>(n);
}

}  // namespace

bool keep_console_tail() {
  cookie_io_functions_t io{};
  io.write = pass_on;
  std::FILE* stream = fopencookie(nullptr, "w", io);
  if (stream == nullptr) return false;
  // The buffering glibc gives descriptor 1, so the bytes reach it when they did before.
  if (setvbuf(stream, nullptr, isatty(1) ? _IOLBF : _IOFBF, BUFSIZ) != 0) {
    std::fclose(stream);
    return false;
  }
  std::fflush(stdout);
  stdout = stream;
  return true;
}

std::string last_console_line() {
  std::fflush(stdout);
  std::size_t end = tail.size();
  while (end > 0 && (tail[end - 1] == '\n' || tail[end - 1] == '\a')) --end;
  const std::size_t newline = tail.rfind('\n', end == 0 ? 0 : end - 1);
  const std::size_t begin = newline == std::string::npos || end == 0 ? 0 : newline + 1;
  std::string line;
  for (std::size_t i = begin; i < end; ++i)
    if (tail[i] != '\a') line += tail[i];
  return line;
}
