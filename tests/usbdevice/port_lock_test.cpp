// The lock a pinned run holds on its port: one holder at a time, taken
// without waiting, and never through anything but a regular file.
#include "usbdevice/port_lock.h"

#include <fcntl.h>
#include <pwd.h>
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

// "user NAME (uid N)" for the lock messages.
std::string user_text(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  const std::string number = "uid " + std::to_string(uid);
  return entry ? std::string("user ") + entry->pw_name + " (" + number + ")" : number;
}

// What stands at the lock's name and is no lock file of the board's users
// is refused as what it is, and whose, never as a lock another run holds;
// nothing is made or written through it.
TEST_F(PortLockFolder, WhatIsNoLockFileIsSaidAsSuch) {
  std::ofstream(dir / "target") << "kept";
  const std::string me = user_text(::geteuid());
  const uid_t other = 65534;
  const bool root = ::geteuid() == 0;
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> make;
    usb::PortLock result;
    std::string error;
    bool needs_root = false;
  };
  const Row rows[] = {
      {"link to a file", [&](const fs::path& p) { fs::create_symlink(dir / "target", p); }, usb::PortLock::foreign,
       "a symbolic link of " + me + ", not a lock file"},
      {"link to nothing", [&](const fs::path& p) { fs::create_symlink(dir / "made-through-the-link", p); },
       usb::PortLock::foreign, "a symbolic link of " + me + ", not a lock file"},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }, usb::PortLock::foreign,
       "a FIFO of " + me + ", not a lock file"},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, usb::PortLock::foreign,
       "a folder of " + me + ", not a lock file"},
      {"missing folder", [](const fs::path&) {}, usb::PortLock::failed, "No such file or directory"},
      {"a stranger's file",
       [&](const fs::path& p) {
         std::ofstream(p) << "";
         ASSERT_EQ(::chown(p.c_str(), other, other), 0);
       },
       usb::PortLock::foreign, "a file of " + user_text(other) + ", who is none of the board's users", true},
      {"a stranger's FIFO",
       [&](const fs::path& p) {
         ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0);
         ASSERT_EQ(::lchown(p.c_str(), other, other), 0);
       },
       usb::PortLock::foreign, "a FIFO of " + user_text(other) + ", not a lock file", true},
      {"a stranger's link",
       [&](const fs::path& p) {
         fs::create_symlink(dir / "target", p);
         ASSERT_EQ(::lchown(p.c_str(), other, other), 0);
       },
       usb::PortLock::foreign, "a symbolic link of " + user_text(other) + ", not a lock file", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needs_root && !root) continue;
    fs::path path = std::string(row.name) == "missing folder" ? dir / "no" / "x.lock" : dir / "x.lock";
    fs::remove_all(dir / "x.lock");
    row.make(path);
    std::string error;
    EXPECT_EQ(lock(path.string(), error), row.result);
    EXPECT_EQ(error, row.error);
  }
  EXPECT_FALSE(fs::exists(dir / "made-through-the-link"));
  std::ifstream target(dir / "target");
  std::string kept;
  target >> kept;
  EXPECT_EQ(kept, "kept");
}

// A lock file of one of the board's users serves, whoever made it: the
// folder's owner, and, where the folder's group may write it, a member.
TEST_F(PortLockFolder, FilesOfTheBoardsUsersServe) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give files to other users";
  const uid_t other = 65534;
  const gid_t others_group = ::getpwuid(other) ? ::getpwuid(other)->pw_gid : other;
  const fs::path shared = dir / "shared";
  fs::create_directory(shared);
  const std::string path = (shared / "x.lock").string();
  std::ofstream(path) << "";
  ASSERT_EQ(::chown(path.c_str(), other, others_group), 0);
  std::string error;
  // The folder is its group's, and that group may write it: the lock serves.
  ASSERT_EQ(::chown(shared.c_str(), 0, others_group), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01770), 0);
  EXPECT_EQ(lock(path, error), usb::PortLock::taken) << error;
  ::close(fds.back());
  fds.back() = -1;
  // Its group may not write it: the file is a stranger's.
  ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);
  EXPECT_EQ(lock(path, error), usb::PortLock::foreign);
  // The folder is the other user's own.
  ASSERT_EQ(::chown(shared.c_str(), other, others_group), 0);
  EXPECT_EQ(lock(path, error), usb::PortLock::taken) << error;
}

// Without VELLAMOR_LOCK_DIR: the station's folder where only the board's
// users may write it and this user may, else the user's runtime folder;
// never a folder others may write, where anybody could plant a lock.
TEST_F(PortLockFolder, ChosenWhereOnlyTheBoardsUsersMayWrite) {
  const uid_t me = ::geteuid();
  const std::string station = (dir / "station").string(), runtime = (dir / "runtime").string();
  struct Row {
    const char* name;
    int station_mode;  // -1: none; -2: a link to a good folder
    int runtime_mode;  // -1: none
    std::string chosen;
  };
  const Row rows[] = {
      {"the station's folder", 0700, 0700, station},
      {"shared by a group, sticky", 01770, 0700, station},
      {"the station's folder open to others", 0777, 0700, runtime},
      {"sticky and open to all", 01777, 0700, runtime},
      {"its group may write it, not sticky", 0770, 0700, runtime},
      {"a link", -2, 0700, runtime},
      {"the runtime folder open to others", 0777, 0777, ""},
      {"neither", 0777, -1, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(station);
    fs::remove_all(runtime);
    fs::remove_all(dir / "good");
    if (row.station_mode == -2) {
      fs::create_directory(dir / "good");
      fs::create_symlink(dir / "good", station);
    } else if (row.station_mode >= 0) {
      fs::create_directory(station);
      ASSERT_EQ(::chmod(station.c_str(), static_cast<mode_t>(row.station_mode)), 0);
    }
    if (row.runtime_mode >= 0) {
      fs::create_directory(runtime);
      ASSERT_EQ(::chmod(runtime.c_str(), static_cast<mode_t>(row.runtime_mode)), 0);
    }
    std::string folder, error;
    const bool chosen = usb::choose_lock_folder({station, row.runtime_mode >= 0 ? runtime : "", me}, folder, error);
    EXPECT_EQ(chosen, !row.chosen.empty()) << error;
    if (chosen) {
      EXPECT_EQ(folder, row.chosen);
    } else {
      EXPECT_EQ(error.rfind("no folder for the port lock that only the board's users may write (", 0), 0u);
    }
  }
  std::string folder, error;
  EXPECT_FALSE(usb::choose_lock_folder({station, "", me}, folder, error));
  EXPECT_EQ(error, "no folder for the port lock that only the board's users may write (" + station +
                       ": writable by others; XDG_RUNTIME_DIR is not set); give one in VELLAMOR_LOCK_DIR");
  // Root makes the station's folder, for root alone.
  fs::remove_all(station);
  const bool made = usb::choose_lock_folder({station, "", me}, folder, error);
  EXPECT_EQ(made, me == 0) << error;
  if (me == 0) {
    EXPECT_EQ(fs::status(station).permissions(), fs::perms(0700));
  }
}

}  // namespace
