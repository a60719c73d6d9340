// The lock a pinned run holds on its port: one holder at a time, taken
// without waiting for another run, and never through anything but a
// regular file.
#include "portlocks/port_lock.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_command.h"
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

// A look (a listing) holds a port's lock shared and briefly: looks go side
// by side, a run waits a look out, and a look never takes a run's port.
TEST_F(PortLockFolder, ARunWaitsOutALookAndALookNeverTakesARunsPort) {
  const std::string path = usb::port_lock_path(dir.string(), "1-1");
  std::string error;
  int look = -1, second_look = -1;
  ASSERT_EQ(usb::lock_port(path, look, error, usb::LockUse::look), usb::PortLock::taken) << error;
  ASSERT_EQ(usb::lock_port(path, second_look, error, usb::LockUse::look), usb::PortLock::taken) << error;
  std::thread ends_the_looks([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::close(look);
    ::close(second_look);
  });
  EXPECT_EQ(lock(path, error), usb::PortLock::taken) << error;
  ends_the_looks.join();
  // Now a run holds it: a look and a second run are refused at once.
  int refused = -1;
  EXPECT_EQ(usb::lock_port(path, refused, error, usb::LockUse::look), usb::PortLock::held);
  EXPECT_EQ(refused, -1);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(lock(path, error), usb::PortLock::held);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5)) << "a run's lock is not waited for";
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

// What a run of `user`, with `group` as its only group, chooses: asked in
// a child that takes that identity, as the run would have it.
struct Choice {
  bool chosen = false;
  std::string folder, error;
};
Choice chosen_by(uid_t user, gid_t group, const usb::LockFolderChoice& asked) {
  int out[2];
  if (::pipe(out) != 0) return {false, "", "pipe"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0) ::_exit(2);
    Choice c;
    c.chosen = usb::choose_lock_folder({asked.shared, asked.group, user}, c.folder, c.error);
    const std::string text = (c.chosen ? "1" : "0") + c.folder + "\n" + c.error;
    ::_exit(::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 3);
  }
  ::close(out[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = -1;
  ::waitpid(child, &status, 0);
  const std::size_t line_end = text.find('\n');
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || line_end == std::string::npos)
    return {false, "", "the child ended with " + std::to_string(status)};
  return {text[0] == '1', text.substr(1, line_end - 1), text.substr(line_end + 1)};
}

std::string group_text(gid_t gid) {
  const group* entry = ::getgrgid(gid);
  return entry ? entry->gr_name : "gid " + std::to_string(gid);
}

// Without VELLAMOR_LOCK_DIR every run keeps its locks in the one folder
// that all the board's users share, and only where nobody else may plant
// or hold a lock there; a run that cannot use it stops, since locks kept
// anywhere else would not keep out other users' runs on the same board.
TEST_F(PortLockFolder, TheSharedFolderOrNone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make root's folders and to choose as other users";
  if (!reachable_by(65534, dir.string())) GTEST_SKIP() << "uid 65534 cannot enter the temporary folder (TMPDIR)";
  ::chmod(dir.c_str(), 0755);
  // The board's group: that of uid 65534's runs; a stranger is in none.
  const passwd* nobody = ::getpwuid(65534);
  const gid_t board_group = nobody ? nobody->pw_gid : 65534;
  const std::string group = group_text(board_group);
  const gid_t stranger_group = board_group == 65533 ? 65532 : 65533;
  struct Who {
    uid_t user;
    gid_t group;
  };
  const Who root{0, 0}, member{65534, board_group}, stranger{65534, stranger_group};
  // shared(MODE, OWNER): the folder at the path, of `board_group`.
  auto shared = [&](mode_t mode, uid_t owner = 0) {
    return [=](const fs::path& p) {
      fs::create_directory(p);
      ASSERT_EQ(::chown(p.c_str(), owner, board_group), 0);
      ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    };
  };
  auto missing = [](const fs::path&) {};
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> make;
    Who who;
    std::string wrong;  // what the line says is wrong after the folder's name; empty: chosen
    std::string group_asked = "";
  };
  const std::string tmpfiles = "systemd-tmpfiles --create vellamor.conf";
  const std::string mend =
      ": make it a folder of root's and group " + group + "'s, mode 1770, as " + tmpfiles + " does";
  const Row rows[] = {
      {"root's and its group's, sticky, for root", shared(01770), root, ""},
      {"root's and its group's, sticky, for a member", shared(01770), member, ""},
      {"root's alone, for root", shared(0700), root, ""},
      {"root's alone, for a member", shared(0700), member, "root only"},
      {"not writable by this user", shared(01770), stranger, "not in the group"},
      {"missing, for a member", missing, member, "is missing: " + tmpfiles + " makes it, as root"},
      {"missing, for root", missing, root, ""},
      {"missing, for root, of a group the machine lacks", missing, root, "", "vellamor-no-such-group"},
      {"missing where root cannot make it", [](const fs::path& p) { fs::remove(p.parent_path()); }, root,
       "is missing and cannot be made (No such file or directory): " + tmpfiles + " makes it, as root"},
      {"a symbolic link",
       [&](const fs::path& p) {
         shared(01770)(p.parent_path() / "good");
         fs::create_symlink(p.parent_path() / "good", p);
       },
       root, "is a symbolic link" + mend},
      {"owned by another user", shared(01770, 65534), root, "is owned by " + user_text(65534) + mend},
      {"world-writable", shared(01777), root, "is writable by others" + mend},
      {"group-writable without sticky", shared(0770), member, "is writable by its group and not sticky" + mend},
      {"a file", [](const fs::path& p) { std::ofstream(p) << ""; }, root, "is no folder" + mend},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path parent = dir / ("case" + std::to_string(++n));
    fs::create_directory(parent);
    const fs::path path = parent / "vellamor";
    row.make(path);
    const bool was_there = fs::exists(fs::symlink_status(path));
    const std::string asked_group = row.group_asked.empty() ? group : row.group_asked;
    const Choice c = chosen_by(row.who.user, row.who.group, {path.string(), asked_group, 0});
    const std::string about = "the lock folder " + path.string() + ", which every user of the board shares, ";
    const std::string elsewhere = "; or give a folder all of them use in VELLAMOR_LOCK_DIR";
    std::string expected;
    if (row.wrong == "root only") {
      expected = "only root may make locks in " + path.string() +
                 ", the lock folder that every user of the board shares: open it to group " + group +
                 ", mode 1770, as " + tmpfiles + " does" + elsewhere;
    } else if (row.wrong == "not in the group") {
      expected = "only root and group " + group + " may make locks in " + path.string() +
                 ", the lock folder that every user of the board shares, and this user is not in " + group +
                 ": join the group (then log in again)" + elsewhere;
    } else if (!row.wrong.empty()) {
      expected = about + row.wrong + elsewhere;
    }
    EXPECT_EQ(c.chosen, expected.empty()) << c.error;
    EXPECT_EQ(c.error, expected);
    if (c.chosen) {
      EXPECT_EQ(c.folder, path.string());
    }
    if (was_there) continue;
    // Root makes it as the tmpfiles.d line does, whatever the umask: root's
    // and the group's (root's where the machine lacks that group), sticky.
    // Nothing is made for another user.
    struct stat made;
    if (!c.chosen) {
      EXPECT_NE(::lstat(path.c_str(), &made), 0);
      continue;
    }
    ASSERT_EQ(::lstat(path.c_str(), &made), 0);
    EXPECT_TRUE(S_ISDIR(made.st_mode));
    EXPECT_EQ(made.st_mode & 07777, 01770u);
    EXPECT_EQ(made.st_uid, 0u);
    const struct group* asked = ::getgrnam(asked_group.c_str());
    EXPECT_EQ(made.st_gid, asked ? asked->gr_gid : 0u);
  }
}

}  // namespace
