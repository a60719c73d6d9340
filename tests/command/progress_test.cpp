// The progress of the waits and the EEPROM's transfers at a real terminal:
// on standard error, drawn after the open line and erased when the step
// ends, so that the terminal ends up showing standard output alone, byte
// for byte as without a terminal; nothing of it where standard error is a
// terminal the command does not run in the foreground of.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/remaster_fixture.h"

namespace {

enum class Out {
  terminal,  // standard output on the terminal too
  pipe,      // on a pipe: only standard error is the terminal
};

struct TerminalRun {
  std::string terminal;  // every byte the terminal got
  std::string out;       // standard output's, when on a pipe
  int status = -1;
};

class AtATerminal : public BootingRemaster {
 protected:
  // The command in a session of its own whose controlling terminal is a
  // pseudo-terminal, as a shell's foreground job; without `controlling`,
  // the terminal is only its standard error, as the station's runs have it.
  TerminalRun run_at_terminal(const std::vector<std::string>& args, Out out, const std::vector<std::string>& env,
                              bool controlling = true) {
    TerminalRun r;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    const std::string name = ptsname(master);
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    std::vector<std::string> argv_text{vellamor_binary()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text{"VELLAMOR_BOARD=sim", "VELLAMOR_SIM_DIR=sim", "PATH=/usr/bin:/bin", "LC_ALL=C"};
    env_text.insert(env_text.end(), env.begin(), env.end());
    const pid_t child = fork();
    if (child == 0) {
      setsid();
      const int tty = open(name.c_str(), controlling ? O_RDWR : O_RDWR | O_NOCTTY);
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(out == Out::terminal ? tty : pipe_fds[1], 1);
      dup2(tty, 2);
      close(master);
      close(pipe_fds[0]);
      if (chdir(folder.path().c_str()) != 0) _exit(126);
      std::vector<char*> argv, envp;
      for (std::string& a : argv_text) argv.push_back(a.data());
      for (std::string& e : env_text) envp.push_back(e.data());
      argv.push_back(nullptr);
      envp.push_back(nullptr);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(pipe_fds[1]);
    // Both read as they come, until the terminal hangs up (every slave
    // closed) and the pipe ends.
    bool terminal_open = true, pipe_open = true;
    while (terminal_open || pipe_open) {
      pollfd fds[2] = {{master, POLLIN, 0}, {pipe_fds[0], POLLIN, 0}};
      if (poll(fds, 2, 20000) <= 0) break;
      char buffer[4096];
      if (terminal_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0)
          r.terminal.append(buffer, static_cast<std::size_t>(n));
        else
          terminal_open = false;
      }
      if (pipe_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n > 0)
          r.out.append(buffer, static_cast<std::size_t>(n));
        else
          pipe_open = false;
      }
    }
    int status = 0;
    waitpid(child, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    close(master);
    close(pipe_fds[0]);
    return r;
  }
};

// What a terminal shows of `bytes`: a backspace moves back, a carriage
// return to the line's start, and a character overwrites the one there.
std::string screen(const std::string& bytes) {
  std::vector<std::string> lines{""};
  std::size_t column = 0;
  for (char c : bytes) {
    std::string& line = lines.back();
    if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (c == '\r') {
      column = 0;
    } else if (c == '\b') {
      if (column > 0) --column;
    } else if (c != '\a') {
      if (column < line.size())
        line[column] = c;
      else
        line += c;
      ++column;
    }
  }
  std::string shown;
  for (std::string& line : lines) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    shown += line + "\n";
  }
  return shown;
}

struct ProgressCase {
  const char* name;
  std::vector<std::string> env;
  std::vector<std::string> drawn;  // texts the progress must have drawn
};

TEST_F(AtATerminal, ProgressIsDrawnOnStandardErrorAndErasedLeavingStandardOutputAsItIs) {
  const std::vector<std::string> args{"a.bix", "b.iic", "/ser=1234"};
  const ProgressCase cases[] = {
      {"fixed_wait", {}, {"10 s left", "1 s left", "0%", "100%"}},
      {"polling", {"VELLAMOR_RECONNECT=poll"}, {"attempt 1, ", " s left", "100%"}},
  };
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env = c.env;
    env.push_back("VELLAMOR_SIM=wait=0");
    // Without a terminal, as every other test runs it.
    const CommandRun plain = run(args, "wait=0", c.env);
    ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
    new_board();
    // Standard output on a pipe: its bytes are the plain run's; the
    // terminal got the progress, and shows nothing once it is erased.
    const TerminalRun apart = run_at_terminal(args, Out::pipe, env);
    EXPECT_EQ(apart.status, 0);
    EXPECT_EQ(apart.out, plain.out);
    for (const std::string& text : c.drawn) EXPECT_NE(apart.terminal.find(text), std::string::npos) << text;
    EXPECT_EQ(screen(apart.terminal), "\n") << apart.terminal;
    new_board();
    // Both on one terminal: the screen is the plain run's report.
    const TerminalRun together = run_at_terminal(args, Out::terminal, env);
    EXPECT_EQ(together.status, 0);
    EXPECT_NE(together.terminal.find(c.drawn.front()), std::string::npos);
    EXPECT_EQ(screen(together.terminal), screen(plain.out));
    new_board();
  }
}

TEST_F(AtATerminal, NoProgressOnATerminalTheCommandIsNotInTheForegroundOf) {
  // The station's runs: standard error on its terminal, in a session of
  // their own that has no controlling terminal.
  const TerminalRun r = run_at_terminal({"a.bix", "b.iic", "/ser=1234"}, Out::pipe, {"VELLAMOR_SIM=wait=0"}, false);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.terminal, "");
  EXPECT_NE(r.out.find("Remaster successful."), std::string::npos);
}

}  // namespace
