#include "vellamor-board/out_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "console/failure.h"
#include "console/shown_text.h"
#include "files/whole_file.h"

OutFile open_out_file(const char* out, const char* what) {
  const std::string path = out;
  const auto [folder, name] = split_path(path);
  OutFile file;
  file.name = name;
  const std::string shown = shown_text(path);
  if (file.name.empty() || file.name == "." || file.name == "..") {
    print_failure_line("\"%s\" names no file to save %s in", shown.c_str(), what);
    std::exit(1);
  }
  file.folder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (file.folder < 0 || ::faccessat(file.folder, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    print_failure_line("cannot save %s as \"%s\": %s", what, shown.c_str(), std::strerror(errno));
    std::exit(1);
  }
  struct stat there;
  if (::fstatat(file.folder, file.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
    print_failure_line("\"%s\" is there already: %s is saved in a new file, never over one", shown.c_str(), what);
    std::exit(1);
  }
  return file;
}

void save_out_file(const OutFile& file, const char* out, const char* what, std::span<const uint8_t> bytes) {
  int error_number = 0;
  if (!write_whole_file(file.folder, file.name, bytes, {Existing::refuse, true}, error_number)) {
    print_failure_line("cannot save %s as \"%s\": %s; no file is left", what, shown_text(out).c_str(),
                       std::strerror(error_number));
    std::exit(1);
  }
}
