// The lock a pinned run holds on its port: one holder at a time, taken
// without waiting, and never through anything but a regular file.
#include "usbdevice/port_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

class PortLockFolder : public testing::Test {
 protected:
  void TearDown() override {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  usb::PortLock lock(const std::string& path, std::string& error) {
    int fd = -1;
    usb::PortLock result = usb::lock_port(path, fd, error);
    EXPECT_EQ(fd >= 0, result == usb::PortLock::taken);
    fds.push_back(fd);
    return result;
  }
  TempFolder folder{"port-lock"};
  const fs::path dir = folder.path();
  std::vector<int> fds;
};

TEST_F(PortLockFolder, OneHolderAtATime) {
  const std::string path = usb::port_lock_path(dir.string(), "1-4.2");
  EXPECT_EQ(path, dir.string() + "/vellamor-port-1-4.2.lock");
  std::string error;
  // Every user's runs must open it: a strict umask of the first run changes nothing.
  for (mode_t umask : {022, 077, 0777}) {
    SCOPED_TRACE(umask);
    const std::string made = usb::port_lock_path(dir.string(), "2-" + std::to_string(umask));
    const mode_t was = ::umask(umask);
    EXPECT_EQ(lock(made, error), usb::PortLock::taken) << error;
    ::umask(was);
    EXPECT_EQ(fs::status(made).permissions(), fs::perms(0644));
  }
  const std::size_t holder = fds.size();
  EXPECT_EQ(lock(path, error), usb::PortLock::taken) << error;
  // The lock belongs to the open file, so a second open, here as in another run, is refused.
  auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(lock(path, error), usb::PortLock::held);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  EXPECT_EQ(lock(usb::port_lock_path(dir.string(), "1-4"), error), usb::PortLock::taken) << error;
  EXPECT_NE(::fcntl(fds[holder], F_GETFD) & FD_CLOEXEC, 0);

  // Once the holder is gone, the file left behind is locked again.
  ::close(fds[holder]);
  fds[holder] = -1;
  EXPECT_EQ(lock(path, error), usb::PortLock::taken) << error;
}

TEST_F(PortLockFolder, AnythingButARegularFileIsRefused) {
  std::ofstream(dir / "target") << "kept";
  fs::create_directory(dir / "folder");
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* error;
  };
  const Row rows[] = {
      {"link to a file", [&](const fs::path& p) { fs::create_symlink(dir / "target", p); },
       "a symbolic link, not followed"},
      {"link to nothing", [&](const fs::path& p) { fs::create_symlink(dir / "made-through-the-link", p); },
       "a symbolic link, not followed"},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }, "not a regular file"},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, "not a regular file"},
      {"missing folder", [](const fs::path&) {}, "No such file or directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::path path = std::string(row.name) == "missing folder" ? dir / "no" / "x.lock" : dir / "x.lock";
    fs::remove_all(dir / "x.lock");
    row.make(path);
    std::string error;
    EXPECT_EQ(lock(path.string(), error), usb::PortLock::failed);
    EXPECT_EQ(error, row.error);
  }
  EXPECT_FALSE(fs::exists(dir / "made-through-the-link"));
  std::ifstream target(dir / "target");
  std::string kept;
  target >> kept;
  EXPECT_EQ(kept, "kept");
}

TEST_F(PortLockFolder, RunLockOrTheFallback) {
  std::ofstream(dir / "file") << "";
  EXPECT_EQ(usb::port_lock_folder(dir.string(), "/tmp"), dir.string());
  EXPECT_EQ(usb::port_lock_folder((dir / "missing").string(), "/tmp"), "/tmp");
  EXPECT_EQ(usb::port_lock_folder((dir / "file").string(), "/tmp"), "/tmp");
}

}  // namespace
