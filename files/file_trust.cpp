#include "files/file_trust.h"

#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "console/shown_text.h"
#include "files/whole_file.h"

namespace trust {

namespace {

// As stat(1) names them, which the station's messages always have.
std::string type_name(mode_t mode) {
  if (S_ISREG(mode)) return "regular file";
  if (S_ISDIR(mode)) return "directory";
  if (S_ISLNK(mode)) return "symbolic link";
  if (S_ISFIFO(mode)) return "fifo";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISCHR(mode)) return "character special file";
  if (S_ISBLK(mode)) return "block special file";
  return "file of no known type";
}

std::string owner_name(uid_t uid) {
  struct passwd entry, *found = nullptr;
  std::vector<char> text(16384);
  if (::getpwuid_r(uid, &entry, text.data(), text.size(), &found) == 0 && found != nullptr) return found->pw_name;
  return "UNKNOWN";
}

std::string mode_text(mode_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode & 07777));
  return text;
}

bool owned_well(uid_t owner, const Owners& owners) { return owner == 0 || owner == owners.user; }

}  // namespace

std::string folder_of(const std::string& path) {
  std::string folder = split_path(path).folder;
  char resolved[PATH_MAX];
  if (::realpath(folder.c_str(), resolved) != nullptr) folder = resolved;
  return folder;
}

std::string untrusted(const std::string& path, Kind kind, const Owners& owners) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? "" : "cannot be looked at";
  const bool right_type = kind == Kind::file ? S_ISREG(info.st_mode) : S_ISDIR(info.st_mode);
  if (S_ISLNK(info.st_mode))
    return kind == Kind::file ? "is a symbolic link: name the file itself"
                              : "is a symbolic link: name the folder itself";
  if (!right_type)
    return "is a " + type_name(info.st_mode) + ", not a " + (kind == Kind::file ? "regular file" : "folder");
  if (!owned_well(info.st_uid, owners))
    return "is owned by " + shown_utf8_text(owner_name(info.st_uid)) + " (uid " + std::to_string(info.st_uid) +
           "), neither root nor the user running " + owners.program;
  if ((info.st_mode & 022) != 0)
    return "may be changed by others than its owner (mode " + mode_text(info.st_mode) + ")";
  std::string folder = folder_of(path);
  for (int depth = 1;; ++depth) {
    if (::stat(folder.c_str(), &info) != 0) return "is in " + shown_utf8_text(folder) + ", which cannot be looked at";
    if (!owned_well(info.st_uid, owners))
      return "is in " + shown_utf8_text(folder) + ", which is owned by " + shown_utf8_text(owner_name(info.st_uid)) +
             " (uid " + std::to_string(info.st_uid) + ")";
    // Further up, a sticky folder keeps others from taking away what is ours.
    if ((info.st_mode & 022) != 0 && (depth == 1 || (info.st_mode & S_ISVTX) == 0))
      return "is in " + shown_utf8_text(folder) + ", which others may change (mode " + mode_text(info.st_mode) + ")";
    if (folder == "/") return "";
    const std::size_t slash = folder.rfind('/');
    folder = slash == 0 ? "/" : folder.substr(0, slash);
  }
}

}  // namespace trust
