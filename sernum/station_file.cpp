#include "sernum/station_file.h"

#include <cassert>
#include <cstdio>
#include <cstring>

namespace {

// Fixed set rather than isspace, so no locale can widen it.
bool is_white(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

bool read_station_line(const char* path, char (&text)[station_text_size]) {
  assert(path);
  std::memset(text, 0, sizeof text);
  std::FILE* file = std::fopen(path, "r");
  if (!file) return false;
  const bool got_line = std::fgets(text, 31, file) != nullptr;
  // fgets answers null both at an empty file and on a read error (a
  // directory opens fine and fails here with EISDIR); only the error counts.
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
