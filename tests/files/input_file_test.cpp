#include "files/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/fifo_guard.h"
#include "tests/support/temp_folder.h"

namespace {

class OpenInputFile : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return folder.file(name); }

  TempFolder folder{"input-file"};
};

TEST_F(OpenInputFile, RegularFileReadsAsUsual) {
  std::ofstream(path("image"), std::ios::binary) << "bytes";
  const int fd = open_input_file(path("image").c_str());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "left non-blocking";
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  char text[8] = {};
  EXPECT_EQ(read(fd, text, sizeof text), 5);
  EXPECT_STREQ(text, "bytes");
  close(fd);
}

TEST_F(OpenInputFile, EverythingElseIsRefusedAtOnce) {
  FifoGuard fifo(path("fifo"));
  std::filesystem::create_directory(path("folder"));
  struct Row {
    std::string path;
    int error;
  } rows[] = {
      {path("missing"), ENOENT},
      {path("folder"), EISDIR},
      {path("fifo"), EINVAL},
      {"/dev/null", EINVAL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    errno = 0;
    EXPECT_EQ(open_input_file(row.path.c_str()), -1);
    EXPECT_EQ(errno, row.error);
  }
}

}  // namespace
