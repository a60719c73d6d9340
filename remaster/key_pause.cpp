#include "remaster/key_pause.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace {

int tty = -1;
termios saved;

// Ctrl-C during the pause must not leave the terminal without echo.
void restore_and_reraise(int sig) {
  tcsetattr(tty, TCSAFLUSH, &saved);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

void wait_for_key() {
  std::fflush(stdout);
  // The key comes from the terminal itself, so a redirected standard input
  // cannot answer the pause.
  tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return;
  if (tcgetattr(tty, &saved) != 0) {
    close(tty);
    tty = -1;
    return;
  }
  termios raw = saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  auto old_int = std::signal(SIGINT, restore_and_reraise);
  auto old_term = std::signal(SIGTERM, restore_and_reraise);
  auto old_hup = std::signal(SIGHUP, restore_and_reraise);
  if (tcsetattr(tty, TCSAFLUSH, &raw) == 0) {
    char key;
    while (read(tty, &key, 1) < 0 && errno == EINTR) {
    }
    tcsetattr(tty, TCSAFLUSH, &saved);
  }
  std::signal(SIGINT, old_int);
  std::signal(SIGTERM, old_term);
  std::signal(SIGHUP, old_hup);
  close(tty);
  tty = -1;
}
