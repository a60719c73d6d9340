#include "stages/eeprom_backup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "console/failure.h"
#include "console/shown_text.h"
#include "files/whole_file.h"
#include "usbdevice/protocol.h"

namespace {

constexpr const char* setting = "VELLAMOR_BACKUP";

bool plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-';
}

// One part of the name: no separator, no hidden or option-like start.
std::string name_part(const std::string& text, const char* none) {
  if (text.empty()) return none;
  std::string part;
  for (char c : text) part += plain(c) ? c : '_';
  if (part[0] == '.' || part[0] == '-') part[0] = '_';
  return part;
}

// A string descriptor holds at most 32 characters of a stamped serial; a
// board's own may be longer, and the name stays short enough to read.
constexpr std::size_t serial_chars_named = 32;

[[noreturn]] void fail(const std::string& what) {
  const std::string line = setting_error(setting, what + "; nothing was written to the board");
  print_failure_line("%s", line.c_str());
  std::exit(1);
}

}  // namespace

bool open_backup_folder(const std::string& path, BackupFolder& folder, std::string& error) {
  const std::string quoted_path = quoted(path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = setting_error(setting, quoted_path + " is no folder to keep the EEPROM in: " + std::strerror(errno));
    return false;
  }
  if (::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    error = setting_error(setting, "cannot write in the folder " + quoted_path + ": " + std::strerror(errno));
    ::close(fd);
    return false;
  }
  folder = {shown_text(path), fd};
  return true;
}

void open_backup_setting(const std::string& path, BackupFolder& folder) {
  std::string error;
  if (path.empty() || open_backup_folder(path, folder, error)) return;
  print_setting_error(error);
  std::exit(1);
}

std::string backup_name(const std::u16string& serial, const std::string& port, const std::tm& utc) {
  std::string narrow;
  for (char16_t u : serial.substr(0, serial_chars_named)) narrow += u < 0x80 ? static_cast<char>(u) : '_';
  char time[64];
  if (std::strftime(time, sizeof time, "%Y%m%dT%H%M%SZ", &utc) == 0) time[0] = 0;
  return name_part(narrow, "noserial") + "_" + name_part(port, "noport") + "_" + time + ".iic";
}

std::string keep_eeprom(USBDEVICE& board, const BackupFolder& folder, const std::u16string& serial,
                        const std::string& port) {
  std::vector<uint8_t> eeprom(fx2::eeprom_size, 0);
  if (!board.read_EEPROM(eeprom.data(), static_cast<int32_t>(eeprom.size()), 0))
    fail("cannot read the board's EEPROM to keep it");
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  const std::string name = backup_name(serial, port, utc);
  const std::string stem = name.substr(0, name.size() - 4);
  int error_number = 0;
  // However many runs of one port share the second: a million names is more
  // than any rate of boards reaches.
  for (long n = 1; n <= 1000000; ++n) {
    const std::string candidate = n == 1 ? name : stem + "-" + std::to_string(n) + ".iic";
    if (write_whole_file(folder.fd, candidate, eeprom, {Existing::refuse, true}, error_number)) return candidate;
    if (error_number != EEXIST) break;
  }
  fail("cannot keep the board's EEPROM in " + quoted(folder.shown) + ": " + std::strerror(error_number));
}
