// Runs the built command as a technician would, but with no controlling
// terminal, so that the key pause ends at once, and a clean environment.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct CommandRun {
  std::string out;
  std::string err;
  int status = -1;          // exit status, or -1 when the command did not exit normally
  int signal = 0;           // the signal that ended it; 0 when it exited
  bool past_bound = false;  // killed at its time bound
};

struct RunOptions {
  // The command's settings; PATH and LC_ALL follow, so a setting here wins.
  // It must choose the simulated board or an emulated bus (UMOCKDEV_DIR),
  // or say usb_stand_in: a run that would reach this machine's USB is
  // refused, and so is one over USB without VELLAMOR_LOCK_DIR, stand-in or
  // not.
  std::vector<std::string> env;
  std::string folder;  // the working folder
  // The command runs under that user and group id (the caller is root).
  std::optional<uid_t> as_user = std::nullopt;
  // Of 0, 1 and 2, closed when the command starts; what it writes there is lost.
  std::vector<int> closed = {};
  // Above zero: a run still going after it is killed, with its process
  // group, and reported as past_bound.
  std::chrono::milliseconds bound = std::chrono::milliseconds::zero();
  // The command starts with this many descriptors from 3 up open on
  // /dev/null, which moves the numbers of every descriptor it opens.
  int spare_descriptors = 0;
  // With VELLAMOR_BOARD=usb, `env` puts a stand-in in front of libusb (a
  // preloaded library), so the run touches nothing of the machine's.
  bool usb_stand_in = false;
};

// The command at `binary`, such as an installed one.
CommandRun run_command(const std::string& binary, const std::vector<std::string>& args, const RunOptions& options);
// The command of this build, and where it is.
const std::string& vellamor_binary();
CommandRun run_vellamor(const std::vector<std::string>& args, const RunOptions& options);
// vellamor-board of this build, and where it is.
const std::string& vellamor_board_binary();
CommandRun run_vellamor_board(const std::vector<std::string>& args, const RunOptions& options);

// A copy of this build's command in `folder`/bin, for a user who may not
// reach the build folder (a checkout under a private home folder). Answers
// its path.
std::string vellamor_copy(const std::string& folder);
std::string vellamor_board_copy(const std::string& folder);
// Whether `user` may reach `path`: search through every folder above it.
bool reachable_by(uid_t user, const std::string& path);
