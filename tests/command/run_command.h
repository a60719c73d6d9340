// Runs the built command as a technician would, but with no controlling
// terminal, so that the key pause ends at once, and a clean environment.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct CommandRun {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or -1 when the command did not exit normally
  bool past_bound = false;  // killed at its time bound
};

// `as_user`: the command runs under that user and group id (the caller is
// root). The descriptors in `closed` (of 0, 1 and 2) are closed when the
// command starts; what it writes there is lost. `bound` above zero: a run
// still going after it is killed, with its process group, and reported as
// past_bound.
CommandRun run_vellamor(const std::vector<std::string>& args, const std::vector<std::string>& env,
                        const std::string& folder, std::optional<uid_t> as_user = std::nullopt,
                        const std::vector<int>& closed = {},
                        std::chrono::milliseconds bound = std::chrono::milliseconds::zero());
// The same for the command at `binary`, such as an installed one. The
// command starts with descriptors 3 and up, `spare_descriptors` of them,
// open on /dev/null, which moves the numbers of every descriptor it opens.
CommandRun run_command(const std::string& binary, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, const std::string& folder,
                       std::optional<uid_t> as_user = std::nullopt, const std::vector<int>& closed = {},
                       std::chrono::milliseconds bound = std::chrono::milliseconds::zero(),
                       int spare_descriptors = 0);

// A fresh folder under the system's temporary folder, removed with the object.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::vector<uint8_t>& bytes) const;
  void write(const std::string& name, const std::string& text) const;
  std::vector<uint8_t> read(const std::string& name) const;

 private:
  std::string path_;
};
