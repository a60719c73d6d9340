#include "vellamor-station/station_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "childruns/child_run.h"
#include "childruns/station_text.h"
#include "files/file_trust.h"
#include "files/input_file.h"
#include "fx2image/image_file.h"
#include "portlocks/port_lock.h"
#include "record/run_record.h"
#include "vellamor-station/configuration.h"

namespace station {

namespace {

// Each line of the file in turn, a carriage return before its end dropped.
template <typename Each>
bool each_line(const std::string& path, Each each) {
  const int fd = open_input_file(path.c_str());
  if (fd < 0) return false;
  std::string pending;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
      each(std::string_view(pending).substr(start, end - start));
    pending.erase(0, start);
  }
  ::close(fd);
  if (!pending.empty()) each(std::string_view(pending));
  return n == 0;
}

// The folders the package's tmpfiles.d line makes.
constexpr const char* package_folders[] = {VELLAMOR_STATE_FOLDERS};

// What `systemctl show` says of the unit, KEY=VALUE lines.
std::string unit_properties() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "";
  ChildRun show;
  show.command = "/bin/systemctl";
  if (::access(show.command.c_str(), X_OK) != 0) show.command = "/usr/bin/systemctl";
  show.args = {"show", "--property=FragmentPath,StateDirectory,LogsDirectory,RuntimeDirectory,ReadWritePaths",
               "vellamor@check.service"};
  const char* path = std::getenv("PATH");
  show.env = {std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin")};
  show.out = fds[1];
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  show.err = null;
  std::string why;
  const pid_t pid = start_child(show, why);
  ::close(fds[1]);
  if (null >= 0) ::close(null);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while (pid > 0 && (n = ::read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  if (pid < 0 || wait_child(pid) != 0) return "";
  return text;
}

bool inside(const std::string& folder, const std::vector<std::string>& allowed) {
  for (std::string a : allowed) {
    while (a.size() > 1 && a.back() == '/') a.pop_back();
    if ((folder + "/").starts_with(a + "/") || a == "/") return true;
  }
  return false;
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& i : items) text += (text.empty() ? "" : " ") + i;
  return text;
}

}  // namespace

bool read_record(const std::string& path, LineTally& tally) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (!each_line(path, [&](std::string_view line) { tally.add(fields_of_line(line)); })) return false;
  if (tally.second_look().empty()) return true;
  each_line(path, [&](std::string_view line) { tally.again(fields_of_line(line)); });
  return true;
}

std::string file_sha256(const std::string& path) {
  const int fd = open_input_file(path.c_str());
  if (fd < 0) return "";
  // As stage 3 reads the file: its SHA-256 is of the whole file.
  const ImageFile file = read_image_file(fd, {});
  ::close(fd);
  return file.sha256;
}

std::string missing_folder_hint(const std::string& folder) {
  for (const char* f : package_folders)
    if (folder == f) return ": systemd-tmpfiles --create " VELLAMOR_LOCK_TMPFILES " makes it, as root";
  return ": make it, a folder of root's that only root may write (mkdir -p " + shown(folder) + ")";
}

std::vector<std::string> unit_faults(const std::string& record, const std::string& station_folder,
                                     const std::string& backup, bool dry_run) {
  std::vector<std::string> faults;
  const std::string properties = unit_properties();
  std::vector<std::string> folders;
  bool known = false;
  std::string_view text = properties;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    std::string_view value = line.substr(equals + 1);
    if (key == "FragmentPath") known = !value.empty();
    while (!value.empty()) {
      const std::size_t blank = value.find(' ');
      std::string item(value.substr(0, blank));
      value.remove_prefix(blank == std::string_view::npos ? value.size() : blank + 1);
      if (item.empty()) continue;
      if (key == "StateDirectory") folders.push_back("/var/lib/" + item);
      if (key == "LogsDirectory") folders.push_back("/var/log/" + item);
      if (key == "RuntimeDirectory") folders.push_back("/run/" + item);
      if (key == "ReadWritePaths") {
        if (item.starts_with('-')) item.erase(0, 1);
        if (item.starts_with('+')) item.erase(0, 1);
        folders.push_back(item);
      }
    }
  }
  if (!known || folders.empty()) return faults;
  const std::string only = " (only in " + joined(folders) + ")";
  const std::string drop_in = ": add it to ReadWritePaths= in a drop-in (systemctl edit vellamor@.service)";
  const std::string record_folder = trust::folder_of(record);
  if (!inside(record_folder, folders))
    faults.push_back("record: the unit may not write in " + shown(record_folder) + only + drop_in);
  if (dry_run && !inside(station_folder, folders))
    faults.push_back("station_folder: the unit may not write in " + shown(station_folder) + only +
                     ", where the simulated board keeps its state");
  if (!backup.empty() && !inside(backup, folders))
    faults.push_back("backup: the unit may not write in " + shown(backup) + only + drop_in);
  // The unit's /run is read-only: its runs cannot make the lock folder
  // where systemd-tmpfiles has not.
  const std::string locks = usb::default_lock_folder().shared;
  struct stat info;
  if (!dry_run && ::lstat(locks.c_str(), &info) != 0)
    faults.push_back("the lock folder " + locks +
                     " is missing, and the unit's runs cannot make it (their /run is read-only): "
                     "systemd-tmpfiles --create " VELLAMOR_LOCK_TMPFILES " makes it, as root");
  return faults;
}

}  // namespace station
