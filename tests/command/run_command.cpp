/*
 * Starts a command in a forked child with its own session, environment, folder and descriptors,
 * and collects what it writes through two pipes. Arguments, environment and folder are prepared
 * before the fork, so the child only makes system calls until execve. The parent drains both pipes
 * in one poll loop until each has ended, and only then takes the exit status. TempFolder gives a
 * test its own folder to read and write whole files in.
 */
#include "run_command.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

CommandRun run_vellamor(const std::vector<std::string>& args, const std::vector<std::string>& env,
                        const std::string& folder, std::optional<uid_t> as_user, const std::vector<int>& closed,
                        std::chrono::milliseconds bound) {
  return run_command(VELLAMOR_BINARY, args, env, folder, as_user, closed, bound);
}

CommandRun run_command(const std::string& binary, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, const std::string& folder,
                       std::optional<uid_t> as_user, const std::vector<int>& closed,
                       std::chrono::milliseconds bound, int spare_descriptors) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  int out[2], err[2];
  // Close-on-exec keeps a command started by another thread from inheriting a write end, which
  // would hold back end of file here.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> argv_text{binary};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // These pointers lead into argv_text, which must stay unchanged until execve.
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The test's own settings come first: the first of two equal names wins.
  std::vector<std::string> env_text(env);
  env_text.insert(env_text.end(), {"PATH=/usr/bin:/bin", "LC_ALL=C"});
  // Sanitizer settings of the test run reach the command too.
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* v = std::getenv(keep)) env_text.push_back(std::string(keep) + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The child calls nothing that the umockdev preload library of the usbfs
  // tests wraps (open, chdir, close): its wrappers take a lock that another
  // thread of this process may hold at the fork, for ever in the child.
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int work_folder = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    setsid();
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // At the lowest numbers the command would get: any not inherited
    // (free, or closed on exec).
    for (int fd = 3, spare = 0; spare < spare_descriptors; ++fd) {
      int flags = fcntl(fd, F_GETFD);
      if (fd == null || (flags >= 0 && !(flags & FD_CLOEXEC))) continue;
      dup2(null, fd);
      ++spare;
    }
    // The user id goes last: once it is given up, the right to change groups is gone too.
    if (as_user && (setgroups(0, nullptr) != 0 || setgid(*as_user) != 0 || setuid(*as_user) != 0)) _exit(125);
    for (int fd : closed) syscall(SYS_close, fd);
    if (work_folder < 0 || fchdir(work_folder) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails. Like 125 and 126 above, the caller sees it as the run's
    // status.
    _exit(127);
  }
  close(null);
  if (work_folder >= 0) close(work_folder);
  // With its own copies of the write ends open, the parent would never read end of file.
  close(out[1]);
  close(err[1]);
  CommandRun run;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_pipes = 2;
  while (open_pipes > 0) {
    int wait_ms = -1;
    if (bound.count() > 0 && !run.past_bound) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        // The command leads its own session, so its group holds its children too.
        kill(-pid, SIGKILL);
        // Covers a child that has not reached setsid yet and so leads no group.
        kill(pid, SIGKILL);
        run.past_bound = true;
      } else {
        // The cast drops fractions: 12.7 ms left counts as 12, and waiting 13 avoids waking just
        // before the deadline.
        wait_ms = static_cast<int>(left.count()) + 1;
      }
    }
    // A timeout or an interrupting signal leads back to the deadline check.
    if (poll(fds, 2, wait_ms) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        // poll ignores a negative descriptor, so an ended pipe no longer wakes the loop while the
        // other is open.
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return run;
}

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vellamor-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in pattern itself.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The error_code overload reports failure without throwing, as a destructor must not.
  std::filesystem::remove_all(path_, ignored);
}

void TempFolder::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  std::ofstream f(file(name), std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void TempFolder::write(const std::string& name, const std::string& text) const {
  std::ofstream f(file(name), std::ios::binary);
  f << text;
}

std::vector<uint8_t> TempFolder::read(const std::string& name) const {
  std::ifstream f(file(name), std::ios::binary);
  // A file that cannot be opened reads as empty.
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
