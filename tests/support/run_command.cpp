#include "tests/support/run_command.h"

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
#include <stdexcept>

namespace {

// The first of two equal names wins, as in the command's own reading.
std::optional<std::string> setting(const std::vector<std::string>& env, const std::string& name) {
  for (const std::string& e : env)
    if (e.compare(0, name.size() + 1, name + "=") == 0) return e.substr(name.size() + 1);
  return std::nullopt;
}

// Without the simulated board or an emulated bus the command would look
// for boards on this machine's USB, and a test must not touch the machine.
bool reaches_the_machine(const std::vector<std::string>& env) {
  if (setting(env, "UMOCKDEV_DIR")) return false;
  const std::optional<std::string> board = setting(env, "VELLAMOR_BOARD");
  return !board || board->empty() || *board == "usb";
}

// A run over USB keeps its port locks in the machine's /run/vellamor (root
// makes it where missing) unless told another folder.
bool locks_in_the_machine(const std::vector<std::string>& env) {
  const std::optional<std::string> board = setting(env, "VELLAMOR_BOARD");
  const std::optional<std::string> locks = setting(env, "VELLAMOR_LOCK_DIR");
  return (!board || board->empty() || *board == "usb") && (!locks || locks->empty());
}

}  // namespace

const std::string& vellamor_binary() {
  static const std::string binary = VELLAMOR_BINARY;
  return binary;
}

CommandRun run_vellamor(const std::vector<std::string>& args, const RunOptions& options) {
  return run_command(vellamor_binary(), args, options);
}

const std::string& vellamor_board_binary() {
  static const std::string binary = VELLAMOR_BOARD_BINARY;
  return binary;
}

CommandRun run_vellamor_board(const std::vector<std::string>& args, const RunOptions& options) {
  return run_command(vellamor_board_binary(), args, options);
}

CommandRun run_command(const std::string& binary, const std::vector<std::string>& args, const RunOptions& options) {
  const std::vector<std::string>& env = options.env;
  if (!options.usb_stand_in && reaches_the_machine(env))
    throw std::invalid_argument("run_command: set VELLAMOR_BOARD=sim or run on an emulated bus");
  // The lock folder is chosen before libusb starts, stand-in or not.
  if (locks_in_the_machine(env))
    throw std::invalid_argument("run_command: a run over USB needs VELLAMOR_LOCK_DIR, a folder of the test's");
  const std::chrono::milliseconds bound = options.bound;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> argv_text{binary};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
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
  const int work_folder = open(options.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    setsid();
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // At the lowest numbers the command would get: any not inherited
    // (free, or closed on exec).
    for (int fd = 3, spare = 0; spare < options.spare_descriptors; ++fd) {
      int flags = fcntl(fd, F_GETFD);
      // The work folder is closed on exec but still needed for the fchdir below.
      if (fd == null || fd == work_folder || (flags >= 0 && !(flags & FD_CLOEXEC))) continue;
      dup2(null, fd);
      ++spare;
    }
    if (const std::optional<uid_t> user = options.as_user;
        user && (setgroups(0, nullptr) != 0 || setgid(*user) != 0 || setuid(*user) != 0))
      _exit(125);
    for (int fd : options.closed) syscall(SYS_close, fd);
    if (work_folder < 0 || fchdir(work_folder) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(null);
  if (work_folder >= 0) close(work_folder);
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
        kill(pid, SIGKILL);
        run.past_bound = true;
      } else {
        wait_ms = static_cast<int>(left.count()) + 1;
      }
    }
    if (poll(fds, 2, wait_ms) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  run.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  return run;
}

namespace {

std::string copy_of(const std::string& binary, const std::string& folder) {
  const std::filesystem::path bin = std::filesystem::path(folder) / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::permissions(bin, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                        std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                        std::filesystem::perms::others_exec);
  const std::filesystem::path copy = bin / std::filesystem::path(binary).filename();
  std::filesystem::copy_file(binary, copy, std::filesystem::copy_options::overwrite_existing);
  return copy.string();
}

}  // namespace

std::string vellamor_copy(const std::string& folder) { return copy_of(vellamor_binary(), folder); }

std::string vellamor_board_copy(const std::string& folder) { return copy_of(vellamor_board_binary(), folder); }

bool reachable_by(uid_t user, const std::string& path) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // Straight to the kernel: the umockdev preload library wraps access().
    const bool in = setgroups(0, nullptr) == 0 && setgid(user) == 0 && setuid(user) == 0 &&
                    syscall(SYS_faccessat, AT_FDCWD, path.c_str(), F_OK) == 0;
    _exit(in ? 0 : 1);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
