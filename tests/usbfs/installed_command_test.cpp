// The installed command, run as a user who may not open the board's device
// node, names the rule where the installation put it. Run by
// tests/install/installed_remaster.sh, which installs the command into a
// scratch prefix and takes its build folder away:
//   VELLAMOR_INSTALLED_COMMAND  PREFIX/bin/vellamor
//   VELLAMOR_INSTALLED_RULE     PREFIX/lib/udev/rules.d/60-vellamor.rules
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "emulated_bus.h"
#include "tests/support/remaster_fixture.h"

namespace {

class InstalledCommand : public Remaster {};

TEST_F(InstalledCommand, PermissionAdviceNamesTheInstalledRule) {
  const char* command = std::getenv("VELLAMOR_INSTALLED_COMMAND");
  const char* rule = std::getenv("VELLAMOR_INSTALLED_RULE");
  ASSERT_TRUE(command && rule) << "run by tests/install/installed_remaster.sh";
  if (getuid() != 0) GTEST_SKIP() << "needs root to run the command as another user";
  const uid_t nobody = 65534;
  usbfs::BoardSetup board;
  board.node_unreadable = true;
  usbfs::EmulatedBus bus({board});
  if (!reachable_by(nobody, folder.path()) || !reachable_by(nobody, bus.root()))
    GTEST_SKIP() << "uid 65534 cannot enter the temporary folder (TMPDIR)";
  bus.admit_all_users();
  ::chmod(folder.path().c_str(), 0777);
  CommandRun r = run_command(command, {"a.bix", "b.iic", "/ser=1"},
                             {.env = bus.environment(), .folder = folder.path(), .as_user = nobody});
  const std::string line = std::string(
                               "Cannot open USB device 151F:0023 (bus 001, address 002): Access denied (insufficient "
                               "permissions) -- copy ") +
                           rule +
                           " to /etc/udev/rules.d, reload udev (udevadm control --reload-rules) and replug the board\n";
  EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("contrib/60-vellamor.rules"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 1);
}

}  // namespace
