// Which udev rule the permission diagnostic names: the source tree's when
// the command runs from its build folder, else the one installed with it.
#include "usbdevice/udev_rule.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

const std::string reload = "reload udev (udevadm control --reload-rules) and replug the board";

TEST(UdevRule, NamesTheRuleWhereTheRunningCommandHasIt) {
  const std::string build_rule = "/src/vellamor/build/contrib/60-vellamor.rules";
  struct {
    const char* command_folder;
    const char* rules_dir;
    std::string advice;
  } cases[] = {
      // From the build folder, also when named with a trailing slash or a dot.
      {"/src/vellamor/build", "lib/udev/rules.d", "install " + build_rule + " in /etc/udev/rules.d, " + reload},
      {"/src/vellamor/build/.", "/lib/udev/rules.d", "install " + build_rule + " in /etc/udev/rules.d, " + reload},
      // Installed: the rule beside the command's prefix.
      {"/usr/local/bin", "lib/udev/rules.d",
       "the udev rule is /usr/local/lib/udev/rules.d/60-vellamor.rules; " + reload},
      {"/usr/bin", "lib/udev/rules.d", "the udev rule is /usr/lib/udev/rules.d/60-vellamor.rules; " + reload},
      {"/usr/bin/", "lib/udev/rules.d", "the udev rule is /usr/lib/udev/rules.d/60-vellamor.rules; " + reload},
      {"/usr/bin", "/lib/udev/rules.d/", "the udev rule is /lib/udev/rules.d/60-vellamor.rules; " + reload},
      // A prefix udev does not read: the rule has to be copied where it does.
      {"/opt/vellamor/bin", "lib/udev/rules.d",
       "copy /opt/vellamor/lib/udev/rules.d/60-vellamor.rules to /etc/udev/rules.d, " + reload},
      {"/usr/local/bin", "/opt/rules", "copy /opt/rules/60-vellamor.rules to /etc/udev/rules.d, " + reload},
      // A build folder of the same name elsewhere is not this build.
      {"/other/vellamor/build", "lib/udev/rules.d",
       "copy /other/vellamor/lib/udev/rules.d/60-vellamor.rules to /etc/udev/rules.d, " + reload},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command_folder) + " " + c.rules_dir);
    EXPECT_EQ(usb::udev_rule_advice(c.command_folder, {"/src/vellamor/build", build_rule, c.rules_dir}), c.advice);
  }
}

// This test program runs outside the build folder, so it counts as
// installed: its advice is the one for its own folder and this build's
// placement of the rule.
TEST(UdevRule, ThisProcessIsJudgedByItsOwnFolder) {
  const std::string own_folder = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  const std::string advice = usb::udev_rule_advice();
  EXPECT_EQ(advice.find("contrib/60-vellamor.rules"), std::string::npos) << advice;
  EXPECT_EQ(advice,
            usb::udev_rule_advice(own_folder, {VELLAMOR_BUILD_FOLDER, VELLAMOR_BUILD_RULE, VELLAMOR_UDEV_RULES_DIR}));
}

}  // namespace
