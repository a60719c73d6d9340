#include "sernum/station_file.h"

#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <cstring>

#include "files/input_file.h"

namespace {

// Fixed set rather than isspace, so no locale can widen it.
bool is_white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

bool read_station_line(const char* path, char (&text)[station_text_size]) {
  assert(path);
  std::memset(text, 0, sizeof text);
  const int fd = open_input_file(path);
  if (fd < 0) return false;
  std::FILE* file = ::fdopen(fd, "r");
  if (!file) {
    ::close(fd);
    return false;
  }
  // A byte-order mark, as some editors write it, is no part of the line.
  char mark[3];
  if (std::fread(mark, 1, sizeof mark, file) != sizeof mark || std::memcmp(mark, "\xEF\xBB\xBF", sizeof mark) != 0)
    std::rewind(file);
  const bool got_line = std::fgets(text, 31, file) != nullptr;
  // fgets answers null both at an empty file and on a read error; only the
  // error counts.
  const bool failed = !got_line && std::ferror(file);
  std::fclose(file);
  if (failed) {
    std::memset(text, 0, sizeof text);
    return false;
  }
  return true;
}

void trim_station_text(char* text) {
  assert(text);
  size_t end = std::strlen(text);
  while (end > 0 && is_white(text[end - 1])) end--;
  if (end > 0) text[end] = '\0';
  // Leading white space is not skipped: such a line is no station number.
  if (is_white(text[0])) text[0] = '\0';
}
