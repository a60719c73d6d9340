#include "stages/key_pause.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "console/failure.h"

namespace {

// What the signal handlers need; written only while the handlers are not
// installed.
int tty = -1;
termios saved;
termios single_key;

// Signals that end the process: the terminal is put back before it ends.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The signals the pause handles, and SIGTTOU, so that putting the terminal
// back from the background is not itself stopped.
sigset_t pause_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : ending_signals) sigaddset(&set, s);
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGCONT);
  sigaddset(&set, SIGTTOU);
  return set;
}

void install(int sig, void (*handler)(int), struct sigaction* old) {
  struct sigaction before;
  if (old == nullptr) old = &before;
  sigaction(sig, nullptr, old);
  // A signal the command was started to ignore (under nohup, say) stays
  // ignored: the pause must not make it end or stop the command.
  if (old->sa_handler == SIG_IGN) return;
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_mask = pause_signals();  // one handler at a time
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, nullptr);
}

// A key is all that one read returns: the bytes of an arrow or function
// key come together and answer one pause, not the next one too.
constexpr std::size_t key_bytes = 64;

// At exit, after a pause: what was typed for the command and not read is
// dropped rather than left for the shell. Only in the foreground, where
// the input is the command's and the flush cannot stop it.
void discard_typed_ahead() {
  std::fflush(stdout);
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  if (tcgetpgrp(fd) == getpgrp()) tcflush(fd, TCIFLUSH);
  close(fd);
}

// Takes sig again with its default action, from inside its handler.
void raise_by_default(int sig) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
}

// Back in the foreground after a stop: the pause goes on in single-key mode.
void resume_single_key() {
  if (tcgetpgrp(tty) == getpgrp()) tcsetattr(tty, TCSANOW, &single_key);
}

void on_ending_signal(int sig) {
  tcsetattr(tty, TCSANOW, &saved);
  raise_by_default(sig);
}

void on_stop_signal(int sig) {
  const int saved_errno = errno;
  tcsetattr(tty, TCSANOW, &saved);
  raise_by_default(sig);
  // Continued (or the stop was discarded, as in an orphaned process group).
  install(sig, on_stop_signal, nullptr);
  resume_single_key();
  errno = saved_errno;
}

void on_continue(int) {
  const int saved_errno = errno;
  resume_single_key();
  errno = saved_errno;
}

}  // namespace

bool key_pause_waits() {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  termios modes;
  const bool waits = tcgetattr(fd, &modes) == 0;
  close(fd);
  return waits;
}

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
  static const bool discard_at_exit = (std::atexit(discard_typed_ahead), true);
  (void)discard_at_exit;
  // Every key is just a key: no signal, no flow control, no line editing.
  single_key = saved;
  single_key.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
  single_key.c_iflag &= static_cast<tcflag_t>(~IXON);
  single_key.c_cc[VMIN] = 1;
  single_key.c_cc[VTIME] = 0;

  struct sigaction old_ending[std::size(ending_signals)];
  struct sigaction old_stop, old_continue;
  for (std::size_t i = 0; i < std::size(ending_signals); ++i)
    install(ending_signals[i], on_ending_signal, &old_ending[i]);
  install(SIGTSTP, on_stop_signal, &old_stop);
  install(SIGCONT, on_continue, &old_continue);

  // TCSANOW, not TCSAFLUSH: a key typed before the prompt answers it.
  ssize_t got = 1;
  int read_error = 0;
  if (tcsetattr(tty, TCSANOW, &single_key) == 0) {
    char key[key_bytes];
    do {
      got = read(tty, key, sizeof key);
    } while (got < 0 && errno == EINTR);
    read_error = errno;
  }

  // No handler may put single-key mode back once the terminal is restored;
  // a signal that came meanwhile is taken after, as it would have been.
  const sigset_t blocked = pause_signals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &blocked, &before);
  tcsetattr(tty, TCSADRAIN, &saved);
  for (std::size_t i = 0; i < std::size(ending_signals); ++i) sigaction(ending_signals[i], &old_ending[i], nullptr);
  sigaction(SIGTSTP, &old_stop, nullptr);
  sigaction(SIGCONT, &old_continue, nullptr);
  close(tty);
  tty = -1;
  sigprocmask(SIG_SETMASK, &before, nullptr);

  // Nothing came from a terminal that hung up (or was taken away): nobody
  // pressed a key, so the unstamped image was not let through.
  if (got == 0 || (got < 0 && read_error == EIO)) {
    print_failure_line("the terminal hung up during the key pause; no key was pressed");
    std::exit(1);
  }
  if (got < 0) {
    print_failure_line("cannot read a key from the terminal: %s", std::strerror(read_error));
    std::exit(1);
  }
}
