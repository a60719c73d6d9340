#include "childruns/child_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace station {

namespace {

volatile sig_atomic_t caught = 0;
volatile sig_atomic_t child = 0;
bool passing_on = false;
const char* said = nullptr;

void on_stop(int signal) {
  caught = signal;
  if (passing_on && child > 0) ::kill(static_cast<pid_t>(child), signal);
  if (said != nullptr) {
    [[maybe_unused]] const ssize_t n = ::write(2, said, std::strlen(said));
  }
}

bool executable(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

pid_t start_child(const ChildRun& run, std::string& error) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // No terminal: standard input is nothing.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (run.out >= 0) posix_spawn_file_actions_adddup2(&actions, run.out, 1);
  if (run.err >= 0) posix_spawn_file_actions_adddup2(&actions, run.err, 2);
  if (!run.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, run.folder.c_str());
  // Its signals as a new program's, whatever this process ignores or catches.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> argv{const_cast<char*>(run.command.c_str())};
  for (const std::string& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : run.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int r = posix_spawn(&pid, run.command.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (r != 0) {
    error = std::strerror(r);
    return -1;
  }
  return pid;
}

int wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return 1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

std::string vellamor_command() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string beside(self, static_cast<std::size_t>(n));
    beside = beside.substr(0, beside.rfind('/') + 1) + "vellamor";
    if (executable(beside)) return beside;
  }
  return command_on_path("vellamor");
}

std::string command_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || *path == 0) return "";
  const std::string_view dirs = path;
  for (std::size_t start = 0;;) {
    const std::size_t colon = dirs.find(':', start);
    const std::string dir(dirs.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (executable(candidate)) return candidate;
    if (colon == std::string_view::npos) return "";
    start = colon + 1;
  }
}

void catch_stops(bool pass_on, const char* line) {
  passing_on = pass_on;
  said = line;
  struct sigaction action {};
  action.sa_handler = on_stop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

void stops_go_to(pid_t pid) { child = pid; }

int stop_caught() { return caught; }

std::string signal_name(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
  }
  return "signal " + std::to_string(signal);
}

}  // namespace station
