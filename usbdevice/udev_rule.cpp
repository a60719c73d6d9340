#include "usbdevice/udev_rule.h"

#include <filesystem>
#include <system_error>

namespace usb {

namespace {

namespace fs = std::filesystem;

const char* const rule_name = "60-vellamor.rules";
const char* const reload = "reload udev (udevadm control --reload-rules) and replug the board";

// Without a trailing separator, so that "d/" and "d/." name d.
fs::path folder(fs::path p) {
  p = p.lexically_normal();
  return p.has_filename() ? p : p.parent_path();
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ignored;
  return folder(fs::weakly_canonical(a, ignored)) == folder(fs::weakly_canonical(b, ignored));
}

// The folders udev reads rules from; a rule installed anywhere else is inert.
bool read_by_udev(const fs::path& dir) {
  for (const char* d : {"/etc/udev/rules.d", "/run/udev/rules.d", "/lib/udev/rules.d", "/usr/lib/udev/rules.d",
                        "/usr/local/lib/udev/rules.d"})
    if (dir == d) return true;
  return false;
}

}  // namespace

std::string udev_rule_advice(const std::string& command_folder, const RulePlacement& placement) {
  if (same_folder(command_folder, placement.build_folder))
    return "install " + placement.build_rule + " in /etc/udev/rules.d, " + reload;
  fs::path dir(placement.rules_dir);
  // The command is in <prefix>/bin, whatever prefix it was installed under.
  if (dir.is_relative()) dir = folder(command_folder).parent_path() / dir;
  dir = folder(dir);
  std::string rule = (dir / rule_name).string();
  if (read_by_udev(dir)) return "the udev rule is " + rule + "; " + reload;
  return "copy " + rule + " to /etc/udev/rules.d, " + reload;
}

std::string udev_rule_advice() {
  std::error_code error;
  fs::path command = fs::read_symlink("/proc/self/exe", error);
  return udev_rule_advice(command.parent_path().string(),
                          {VELLAMOR_BUILD_FOLDER, VELLAMOR_BUILD_RULE, VELLAMOR_UDEV_RULES_DIR});
}

}  // namespace usb
