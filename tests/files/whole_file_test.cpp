// A file written whole or not at all, never over what it must not replace,
// and never leaving its temporary file behind.
#include "files/whole_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <vector>

#include "tests/support/temp_folder.h"

namespace {

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

struct Folder {
  Folder() : fd(::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~Folder() { ::close(fd); }
  TempFolder temp;
  int fd;
};

const std::vector<uint8_t> bytes(8192, 0xA5);
const std::vector<uint8_t> old_bytes = {'o', 'l', 'd'};

struct Case {
  const char* name;
  Existing existing;
  bool file_there;
  bool ok;
  int error_number;      // when not ok
  bool new_bytes_there;  // else the old ones
};

const Case cases[] = {
    {"ReplaceWhereNone", Existing::replace, false, true, 0, true},
    {"ReplaceOverOne", Existing::replace, true, true, 0, true},
    {"KeepWhereNone", Existing::keep, false, true, 0, true},
    {"KeepOne", Existing::keep, true, true, 0, false},
    {"RefuseWhereNone", Existing::refuse, false, true, 0, true},
    {"RefuseOverOne", Existing::refuse, true, false, EEXIST, false},
};

class WholeFileCase : public testing::TestWithParam<Case> {};

TEST_P(WholeFileCase, TakesTheNameOnlyAsTold) {
  const Case& c = GetParam();
  for (bool synced : {false, true}) {
    SCOPED_TRACE(synced ? "synced" : "not synced");
    Folder folder;
    if (c.file_there) folder.temp.write("eeprom.iic", old_bytes);
    int error_number = -1;
    const mode_t umask_before = ::umask(077);
    EXPECT_EQ(write_whole_file(folder.fd, "eeprom.iic", bytes, {c.existing, synced}, error_number), c.ok);
    ::umask(umask_before);
    if (!c.ok) {
      EXPECT_EQ(error_number, c.error_number);
    }
    EXPECT_EQ(folder.temp.read("eeprom.iic"), c.new_bytes_there ? bytes : old_bytes);
    EXPECT_EQ(names_in(folder.temp.path()), std::set<std::string>{"eeprom.iic"}) << "no temporary file is left";
    if (c.new_bytes_there) {
      EXPECT_EQ(std::filesystem::status(folder.temp.file("eeprom.iic")).permissions(), std::filesystem::perms(0644))
          << "whatever the umask";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, WholeFileCase, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A link at the name is a file there: its target is never written.
TEST(WholeFile, NeverWritesThroughALink) {
  for (Existing existing : {Existing::replace, Existing::keep, Existing::refuse}) {
    Folder folder;
    folder.temp.write("target", old_bytes);
    std::filesystem::create_symlink(folder.temp.file("target"), folder.temp.file("eeprom.iic"));
    int error_number = 0;
    const bool ok = write_whole_file(folder.fd, "eeprom.iic", bytes, {existing, true}, error_number);
    EXPECT_EQ(ok, existing != Existing::refuse);
    EXPECT_EQ(folder.temp.read("target"), old_bytes);
    EXPECT_EQ(std::filesystem::is_symlink(folder.temp.file("eeprom.iic")), existing != Existing::replace);
    EXPECT_EQ(names_in(folder.temp.path()), (std::set<std::string>{"eeprom.iic", "target"}));
  }
}

// A write cut short (here by the file-size limit, as a full disk would
// cut it) leaves nothing under the name and no temporary file.
TEST(WholeFile, AWriteCutShortLeavesNothing) {
  Folder folder;
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int error_number = 0;
  const bool ok = write_whole_file(folder.fd, "eeprom.iic", bytes, {Existing::refuse, true}, error_number);
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, SIG_DFL);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error_number, EFBIG);
  EXPECT_TRUE(names_in(folder.temp.path()).empty());
}

TEST(WholeFile, NoFolderNoFile) {
  int error_number = 0;
  EXPECT_FALSE(write_whole_file(-1, "eeprom.iic", bytes, {}, error_number));
  EXPECT_EQ(error_number, EBADF);
}

}  // namespace

// The folder a file is made in: a bare name is in the working folder, a
// name under the root in "/", never "" (which no open finds).
TEST(WholeFile, APathsFolderAndName) {
  const struct {
    const char* path;
    const char* folder;
    const char* name;
  } rows[] = {
      {"page.html", ".", "page.html"},
      {"/page.html", "/", "page.html"},
      {"/var/lib/line/page.html", "/var/lib/line", "page.html"},
      {"line/", "line", ""},
      {"a//b", "a/", "b"},
  };
  for (const auto& row : rows) {
    const PathParts parts = split_path(row.path);
    EXPECT_EQ(parts.folder, row.folder) << row.path;
    EXPECT_EQ(parts.name, row.name) << row.path;
  }
}
