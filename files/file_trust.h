// Whether a file or folder may be used by a program that runs as root on
// another's behalf (the station): as sshd takes its files, it and every
// folder above it must be such that nobody but root, or the user running
// the program, can change or replace it.
#pragma once

#include <sys/types.h>

#include <string>

namespace trust {

enum class Kind {
  file,    // a regular file, no symbolic link
  folder,  // a folder, no symbolic link, to make files in
};

// Who may own what is used: root and `user`; `program` names the user in
// the message ("the user running vellamor-station").
struct Owners {
  uid_t user;
  const char* program;
};

// Why `path` may not be used, as the end of a sentence that begins with
// the path ("is a symbolic link: name the file itself", "is in /x, which
// others may change (mode 777)"); empty when it may, or when nothing is
// at `path` (its user says what a missing one means). It must be of
// `kind`, owned by one of `owners` and writable by nobody else, and so
// must each folder above it up to /, but that a folder further up than
// its own that others may write but where they cannot take away what is
// not theirs (sticky, as /tmp) does not count against it.
std::string untrusted(const std::string& path, Kind kind, const Owners& owners);

// The folder `path` is in, as the kernel resolves it (symbolic links of
// the folders above followed), without the last name; "/" for a name in /.
std::string folder_of(const std::string& path);

}  // namespace trust
