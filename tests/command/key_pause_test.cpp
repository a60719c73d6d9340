// The key pause on a real terminal: the command waits for one key, takes
// it without Enter and without echo, and leaves the terminal as it was.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/command/failure_table.h"
#include "tests/support/remaster_fixture.h"

namespace {

class OnATerminal : public Remaster {
 protected:
  // b.iic boots, so that the only pause is the one a row asks for.
  void SetUp() override {
    Remaster::SetUp();
    folder.write("b.iic", bootable_eeprom_image());
  }

  void TearDown() override {
    if (command > 0 && command != child) kill(command, SIGKILL);
    if (child > 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    for (int fd : {master, slave, out, err})
      if (fd >= 0) close(fd);
  }

  // Starts the command with the pseudo-terminal as its controlling terminal
  // and its standard output on a pipe. As a job, it runs in a process group
  // of its own under a session leader that stands for the shell, so that a
  // stop signal stops it (an orphaned process group would not stop).
  // `nohup`: it starts with the hang-up signal ignored, as under nohup(1).
  void start(const std::vector<std::string>& args, bool as_job = false, bool nohup = false) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string name = ptsname(master);
    slave = open(name.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // Read before the command runs: it may reach its pause at once.
    ASSERT_EQ(tcgetattr(slave, &initial), 0);
    int pipe_fds[2], pid_fds[2], err_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    ASSERT_EQ(pipe(pid_fds), 0);
    ASSERT_EQ(pipe(err_fds), 0);
    out = pipe_fds[0];
    err = err_fds[0];
    std::vector<std::string> argv_text{vellamor_binary()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setsid();
      int tty = open(name.c_str(), O_RDWR);  // the session's controlling terminal
      dup2(tty, 0);
      dup2(pipe_fds[1], 1);
      dup2(err_fds[1], 2);
      close(master);  // the terminal hangs up when the test closes its side
      close(pipe_fds[0]);
      close(pid_fds[0]);
      close(err_fds[0]);
      if (nohup) signal(SIGHUP, SIG_IGN);
      if (chdir(folder.path().c_str()) != 0) _exit(126);
      int go[2];
      if (as_job && pipe(go) != 0) _exit(125);
      pid_t command = as_job ? fork() : 0;
      if (command > 0) {
        // The shell: gives the job the terminal, then passes on how it ended.
        setpgid(command, command);
        tcsetpgrp(tty, command);
        close(pipe_fds[1]);
        close(1);
        (void)!write(pid_fds[1], &command, sizeof command);
        close(go[0]);
        close(go[1]);
        int status = 0;
        waitpid(command, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
      }
      if (as_job) {
        setpgid(0, 0);
        close(go[1]);
        char ready;
        (void)!read(go[0], &ready, 1);  // the shell has handed over the terminal
        close(go[0]);
      }
      std::vector<char*> argv;
      for (auto& a : argv_text) argv.push_back(a.data());
      argv.push_back(nullptr);
      setenv("VELLAMOR_BOARD", "sim", 1);
      setenv("VELLAMOR_SIM", "wait=0", 1);
      setenv("VELLAMOR_SIM_DIR", "sim", 1);
      setenv("VELLAMOR_RECORD", "record.tsv", 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(pipe_fds[1]);
    close(pid_fds[1]);
    close(err_fds[1]);
    command = child;
    if (as_job) {
      ASSERT_EQ(read(pid_fds[0], &command, sizeof command), static_cast<ssize_t>(sizeof command));
    }
    close(pid_fds[0]);
  }

  // Starts a remaster whose RAM image has no placeholder and waits until it
  // pauses for its key: `before` gets the terminal's modes before the
  // command, `during` those of its pause.
  void start_at_the_pause(termios& before, termios& during, bool as_job = false, bool nohup = false) {
    // A new board, and a record of its own: its serial is stamped on no other board.
    std::filesystem::remove_all(folder.file("sim"));
    std::filesystem::remove(folder.file("record.tsv"));
    folder.write("a.bix", image_bytes(1500, -1, 1));
    start({"a.bix", "b.iic", "/ser=5"}, as_job, nohup);
    before = initial;
    ASSERT_TRUE(read_until("Press a key...\n\a")) << output;
    ASSERT_TRUE(wait_for_key_mode(during));
  }

  // The terminal's modes are those of `before` again.
  void expect_modes_back(const termios& before) {
    termios now;
    ASSERT_EQ(tcgetattr(slave, &now), 0);
    EXPECT_EQ(now.c_lflag, before.c_lflag);
    EXPECT_EQ(now.c_iflag, before.c_iflag);
  }

  // Ends what start began, for the next row of a table.
  void finish() {
    TearDown();
    child = command = -1;
    master = slave = out = err = -1;
    output.clear();
  }

  // Everything the command wrote on standard error, once it has ended.
  std::string error_output() {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(err, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    return text;
  }

  // What was typed and is still unread on the terminal, as the shell after
  // the command would read it.
  std::string left_for_the_shell() {
    termios raw;
    if (tcgetattr(slave, &raw) != 0) return "(no terminal)";
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(slave, TCSANOW, &raw);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(slave, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    return text;
  }

  // Waits until the command sits in a read with the terminal in single-key
  // mode, as while it waits for a key (true), or has ended (false; it is
  // then reaped). False after 20 s too.
  bool waits_for_a_key(int& status) {
    for (int waited = 0; waited <= 20000; waited += 10) {
      if (ended_now(status)) return false;
      std::ifstream call("/proc/" + std::to_string(command) + "/syscall");
      long number = -1;
      termios now;
      if ((call >> number) && number == SYS_read && tcgetattr(slave, &now) == 0 && !(now.c_lflag & ICANON)) return true;
      usleep(10000);
    }
    return false;
  }

  bool ended_now(int& status) {
    if (waitpid(child, &status, WNOHANG) != child) return false;
    child = -1;
    return true;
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

  // Waits until the command has ended and reaps it; false after 20 s or
  // when it stopped instead, so that a fault cannot hang the test.
  bool ended(int& status) {
    for (int waited = 0; waited <= 20000; waited += 10) {
      pid_t got = waitpid(child, &status, WNOHANG | WUNTRACED);
      if (got == child && WIFSTOPPED(status)) return false;
      if (got == child) {
        child = -1;
        return true;
      }
      usleep(10000);
    }
    return false;
  }

  // Waits until the command has the terminal in single-key mode; false after 20 s.
  bool wait_for_key_mode(termios& seen) {
    for (int waited = 0; waited <= 20000; waited += 10) {
      if (tcgetattr(slave, &seen) == 0 && !(seen.c_lflag & ICANON)) return true;
      usleep(10000);
    }
    return false;
  }

  int master = -1, slave = -1, out = -1, err = -1;
  termios initial{};   // the terminal's modes before the command started
  pid_t child = -1;    // what waitpid waits for
  pid_t command = -1;  // the command itself (the same unless started as a job)
  std::string output;
};

TEST_F(OnATerminal, OneKeyWithoutEnterOrEchoEndsThePause) {
  folder.write("a.bix", image_bytes(1500, -1, 1));
  start({"a.bix", "b.iic", "/ser=5"});
  const termios before = initial;
  ASSERT_TRUE(read_until("Press a key...\n\a")) << output;

  termios during;
  ASSERT_TRUE(wait_for_key_mode(during));
  EXPECT_FALSE(during.c_lflag & ECHO);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the command did not wait for the key";

  ASSERT_EQ(write(master, "x", 1), 1);
  ASSERT_TRUE(read_until("New device descriptor:\n")) << output;
  ASSERT_TRUE(ended(status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // Nothing came back to the terminal, and its modes are as before.
  fcntl(master, F_SETFL, O_NONBLOCK);
  char echoed[16];
  EXPECT_LE(read(master, echoed, sizeof echoed), 0);
  termios after;
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

// A key is what one read returns: an arrow key's three bytes answer one
// pause, not the next one too, and none of them is left for the shell.
TEST_F(OnATerminal, ArrowKeyAnswersOnePause) {
  folder.write("a.bix", image_bytes(1500, -1, 1));
  folder.write("b.iic", image_bytes(700, -1, 2));
  start({"a.bix", "b.iic", "/ser=5"});
  const std::string prompt = "Press a key...\n\a";
  ASSERT_TRUE(read_until(prompt)) << output;
  termios during;
  ASSERT_TRUE(wait_for_key_mode(during));
  ASSERT_EQ(write(master, "\x1b[A", 3), 3);

  ASSERT_TRUE(read_until("WARNING: EEPROM placeholder string not found!  No serial number will be written\n" + prompt))
      << output;
  int status = 0;
  EXPECT_TRUE(waits_for_a_key(status)) << "the arrow key answered the second pause too";
  if (child > 0) {
    ASSERT_EQ(write(master, "x", 1), 1);
    ASSERT_TRUE(ended(status));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(left_for_the_shell(), "");
}

// An EEPROM image without a boot image leaves the bare chip, which only a
// pinned run takes again: at a terminal its warning waits for a key too,
// with the prompt on standard error, and standard output as it always was.
TEST_F(OnATerminal, AnImageThatLeavesTheBareChipWaitsForAKey) {
  folder.write("b.iic", eeprom);
  start({"a.bix", "b.iic", "/ser=5"});
  int status = 0;
  ASSERT_TRUE(waits_for_a_key(status)) << output;
  EXPECT_EQ(output.find("Programming FX2 8051 RAM"), std::string::npos) << "nothing loaded before the key";
  ASSERT_EQ(write(master, "x", 1), 1);
  ASSERT_TRUE(ended(status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  read_until("New device descriptor:\n");
  EXPECT_EQ(output.find("Press a key"), std::string::npos) << output;
  EXPECT_EQ(error_output(), no_firmware_line() + "vellamor: press a key to write it all the same\n");
}

// Typed bytes that no pause read (more than one read takes) are dropped
// when the command ends.
TEST_F(OnATerminal, WhatNoPauseReadIsDiscardedAtTheEnd) {
  folder.write("a.bix", image_bytes(1500, -1, 1));
  start({"a.bix", "b.iic", "/ser=5"});
  const std::string typed(1000, 'k');
  ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  int status = 0;
  ASSERT_TRUE(ended(status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(left_for_the_shell(), "");
}

// Under nohup the hang-up ends nothing, and nobody pressed a key: the run
// stops in the pause, before the board gets anything, with one line on
// standard error that the record takes as its outcome.
TEST_F(OnATerminal, HangUpDuringThePauseIsNoKey) {
  for (bool as_job : {false, true}) {
    SCOPED_TRACE(as_job ? "a job under a shell" : "the session's leader");
    finish();
    std::filesystem::remove(folder.file("record.tsv"));
    std::filesystem::remove_all(folder.file("sim"));
    folder.write("a.bix", image_bytes(1500, -1, 1));
    start({"a.bix", "b.iic", "/ser=5"}, as_job, true);
    ASSERT_TRUE(read_until("Press a key...\n\a")) << output;
    termios during;
    ASSERT_TRUE(wait_for_key_mode(during));
    close(master);
    master = -1;
    int status = 0;
    ASSERT_TRUE(ended(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string line = "the terminal hung up during the key pause; no key was pressed";
    const std::string err_text = error_output();
    EXPECT_EQ(err_text, "vellamor: " + line + "\n");
    EXPECT_EQ(messages_not_shown(R"("vellamor: the terminal hung up)", err_text), std::vector<std::string>{});
    EXPECT_TRUE(trace().empty());
    const std::vector<std::string> record = file_lines(folder.file("record.tsv"));
    ASSERT_EQ(record.size(), 1u);
    EXPECT_NE(record[0].find("\t" + line + "\t1"), std::string::npos) << record[0];
  }
}

// The state letter of a process in /proc (R, S, T for stopped, ...).
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::size_t end = all.rfind(')');
  return end == std::string::npos || end + 2 >= all.size() ? '?' : all[end + 2];
}

// No key cancels the pause: those the terminal would turn into a signal,
// flow control or an end of file are keys like any other.
TEST_F(OnATerminal, EveryKeyIsJustAKey) {
  const struct {
    const char* name;
    char key;
  } keys[] = {{"Ctrl-C", '\x03'}, {"Ctrl-\\", '\x1c'}, {"Ctrl-Z", '\x1a'}, {"Ctrl-S", '\x13'},
              {"Ctrl-Q", '\x11'}, {"Ctrl-D", '\x04'},  {"Enter", '\r'}};
  for (const auto& k : keys) {
    SCOPED_TRACE(k.name);
    finish();
    termios before, during;
    ASSERT_NO_FATAL_FAILURE(start_at_the_pause(before, during));
    ASSERT_EQ(write(master, &k.key, 1), 1);
    EXPECT_TRUE(read_until("New device descriptor:\n")) << output;
    int status = 0;
    ASSERT_TRUE(ended(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    expect_modes_back(before);
  }
}

TEST_F(OnATerminal, AKeyTypedBeforeThePromptAnswersIt) {
  folder.write("a.bix", image_bytes(1500, -1, 1));
  start({"a.bix", "b.iic", "/ser=5"});
  // Typed at once, long before the images are read.
  ASSERT_EQ(write(master, "k", 1), 1);
  EXPECT_TRUE(read_until("New device descriptor:\n")) << output;
  int status = 0;
  ASSERT_TRUE(ended(status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Signals sent from elsewhere still end the command, with the terminal put
// back first.
TEST_F(OnATerminal, EndingSignalsRestoreTheTerminal) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    finish();
    termios before, during;
    ASSERT_NO_FATAL_FAILURE(start_at_the_pause(before, during));
    ASSERT_EQ(kill(child, sig), 0);
    int status = 0;
    ASSERT_TRUE(ended(status));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    expect_modes_back(before);
  }
}

// A signal the command was started to ignore stays ignored in the pause.
TEST_F(OnATerminal, HangUpSignalIgnoredUnderNohupStaysIgnored) {
  termios before, during;
  ASSERT_NO_FATAL_FAILURE(start_at_the_pause(before, during, false, true));
  ASSERT_EQ(kill(child, SIGHUP), 0);
  int status = 0;
  EXPECT_TRUE(waits_for_a_key(status)) << "ended by the hang-up signal: " << status;
  if (child > 0) {
    ASSERT_EQ(write(master, "x", 1), 1);
    ASSERT_TRUE(ended(status));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Stopped, the command leaves the terminal as it found it; continued, it
// waits for its key in single-key mode again.
TEST_F(OnATerminal, StopAndContinueDuringThePause) {
  termios before, during;
  ASSERT_NO_FATAL_FAILURE(start_at_the_pause(before, during, true));

  ASSERT_EQ(kill(command, SIGTSTP), 0);
  bool stopped = false;
  for (int waited = 0; waited <= 20000 && !stopped; waited += 10) {
    stopped = process_state(command) == 'T';
    if (!stopped) usleep(10000);
  }
  ASSERT_TRUE(stopped) << "the command did not stop";
  expect_modes_back(before);

  ASSERT_EQ(kill(command, SIGCONT), 0);
  termios again;
  ASSERT_TRUE(wait_for_key_mode(again));
  EXPECT_EQ(again.c_lflag, during.c_lflag);
  EXPECT_EQ(again.c_iflag, during.c_iflag);
  ASSERT_EQ(write(master, "x", 1), 1);
  EXPECT_TRUE(read_until("New device descriptor:\n")) << output;
  int status = 0;
  ASSERT_TRUE(ended(status));
  command = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  expect_modes_back(before);
}

}  // namespace
