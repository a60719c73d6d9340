// The key pause on a real terminal: the command waits for one key, takes
// it without Enter and without echo, and leaves the terminal as it was.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "remaster_fixture.h"

namespace {

class OnATerminal : public Remaster {
 protected:
  void TearDown() override {
    if (child > 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    for (int fd : {master, slave, out}) if (fd >= 0) close(fd);
  }

  // Starts the command with the pseudo-terminal as its controlling terminal
  // and its standard output on a pipe.
  void start(const std::vector<std::string>& args) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string name = ptsname(master);
    slave = open(name.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    out = pipe_fds[0];
    std::vector<std::string> argv_text{VELLAMOR_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setsid();
      int tty = open(name.c_str(), O_RDWR);  // the session's controlling terminal
      dup2(tty, 0);
      dup2(pipe_fds[1], 1);
      close(pipe_fds[0]);
      if (chdir(folder.path().c_str()) != 0) _exit(126);
      std::vector<char*> argv;
      for (auto& a : argv_text) argv.push_back(a.data());
      argv.push_back(nullptr);
      setenv("VELLAMOR_BOARD", "sim", 1);
      setenv("VELLAMOR_SIM", "wait=0", 1);
      setenv("VELLAMOR_SIM_DIR", "sim", 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(pipe_fds[1]);
  }

  // Reads the command's output until it holds `text`; false after 20 s.
  bool read_until(const std::string& text) {
    for (int waited = 0; output.find(text) == std::string::npos; waited += 10) {
      if (waited > 20000) return false;
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, 10) > 0) {
        char buf[4096];
        ssize_t n = read(out, buf, sizeof buf);
        if (n <= 0) return output.find(text) != std::string::npos;
        output.append(buf, static_cast<std::size_t>(n));
      }
    }
    return true;
  }

  // Waits until the command has the terminal in single-key mode; false after 20 s.
  bool wait_for_key_mode(termios& seen) {
    for (int waited = 0; waited <= 20000; waited += 10) {
      if (tcgetattr(slave, &seen) == 0 && !(seen.c_lflag & ICANON)) return true;
      usleep(10000);
    }
    return false;
  }

  int master = -1, slave = -1, out = -1;
  pid_t child = -1;
  std::string output;
};

TEST_F(OnATerminal, OneKeyWithoutEnterOrEchoEndsThePause) {
  folder.write("a.bix", image_bytes(1500, -1, 1));
  termios before;
  start({"a.bix", "b.iic", "/ser=5"});
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  ASSERT_TRUE(read_until("Press a key...\n\a")) << output;

  termios during;
  ASSERT_TRUE(wait_for_key_mode(during));
  EXPECT_FALSE(during.c_lflag & ECHO);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the command did not wait for the key";

  ASSERT_EQ(write(master, "x", 1), 1);
  ASSERT_TRUE(read_until("New device descriptor:\n")) << output;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  child = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // Nothing came back to the terminal, and its modes are as before.
  fcntl(master, F_SETFL, O_NONBLOCK);
  char echoed[16];
  EXPECT_LE(read(master, echoed, sizeof echoed), 0);
  termios after;
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

}  // namespace
