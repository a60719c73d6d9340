// Where the udev rule that lets a user open the board is, so that the
// permission diagnostic names a file the station really has.
#pragma once

#include <string>

namespace usb {

// How this build places the rule.
struct RulePlacement {
  std::string build_folder;  // where the build leaves the command
  std::string build_rule;    // the rule as the build made it
  std::string rules_dir;     // where installing puts it: absolute, or relative to the prefix
};

// What to do about the rule, for a command that runs from `command_folder`.
std::string udev_rule_advice(const std::string& command_folder, const RulePlacement& placement);

// The same for this process, as built.
std::string udev_rule_advice();

}  // namespace usb
