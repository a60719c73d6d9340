// Writing a file whole or not at all (the simulated board's state files,
// the EEPROM kept before a remaster, what vellamor-board saves, the line's
// page), and the folder and name a path gives such a file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// A path as the folder it names a file in ("." for a bare name, "/" at the
// root) and the name within it (empty where the path ends in '/').
struct PathParts {
  std::string folder;
  std::string name;
};
PathParts split_path(const std::string& path);

// Writes all of `bytes` to `fd`, through interrupted and short writes;
// false with errno set.
bool write_all(int fd, std::span<const uint8_t> bytes);

// What becomes of a file already at the name.
enum class Existing {
  replace,  // the new file takes its place
  keep,     // it stays, and the write counts as done
  refuse,   // it stays, and the write fails with EEXIST
};

struct WholeFile {
  Existing existing = Existing::replace;
  // On the disk, the file and its name, before the write counts as done, so
  // that a power cut cannot leave an empty file under the name.
  bool synced = false;
};

// Writes `bytes` as `name` (one name, no folder in it) in the folder open
// (O_RDONLY | O_DIRECTORY) at `folder_fd`, through a temporary file of its own there that takes the
// name only once it is whole, so that whatever ends the writer leaves no
// file or the whole one under the name; never through a symbolic link. The
// file's mode is 0644 whatever the umask. False with `error_number` set
// when it cannot; the temporary file is gone then. A synced file whose
// folder cannot be synced is whole under its name, and still false.
bool write_whole_file(int folder_fd, const std::string& name, std::span<const uint8_t> bytes, WholeFile how,
                      int& error_number);
