#include "console/progress_line.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace {

// The characters of progress on the terminal now, after standard output's.
std::size_t on_terminal = 0;

void put(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(2, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

ProgressLine::ProgressLine() : shown_(::isatty(2) == 1 && ::tcgetpgrp(2) == ::getpgrp()) {}

ProgressLine::~ProgressLine() { erase(); }

void ProgressLine::show(const std::string& text) {
  if (!shown_) return;
  std::fflush(stdout);
  // Back over the text before, then the new one, blanking what it leaves.
  std::string bytes(on_terminal, '\b');
  bytes += text;
  if (text.size() < on_terminal) {
    const std::size_t rest = on_terminal - text.size();
    bytes += std::string(rest, ' ') + std::string(rest, '\b');
  }
  put(bytes);
  on_terminal = text.size();
}

void ProgressLine::erase() {
  if (shown_) erase_progress();
}

void erase_progress() {
  if (on_terminal == 0) return;
  put(std::string(on_terminal, '\b') + std::string(on_terminal, ' ') + std::string(on_terminal, '\b'));
  on_terminal = 0;
}
