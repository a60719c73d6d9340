/*
 * Checks the two steps that turn a station file into a station text: reading its first line into a
 * fixed buffer, and trimming that buffer in place. Each step has its own table, so the reader is
 * expected to hand over line ends and blanks untouched. Only the reading tests need files, which
 * they write at the path held by StationFolder.
 */
#include "sernum/station_file.h"
#include "station_folder.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(TrimStationText, Table) {
  struct Case {
    std::string line, trimmed;
  };
  const Case cases[] = {
      {"7", "7"},
      {"7\n", "7"},
      {"7   \r\n", "7"},
      {"7\t\v\f\r\n ", "7"},
      {"7 apples \n", "7 apples"},
      {"", ""},
      {"\n", ""},
      {" \t\r\n", ""},
      {"  7", ""},  // leading white space discards the line, number or not
      {"\t7\n", ""},
      // Bytes from 0x80 up are no white space, in any locale.
      {"7\xA0", "7\xA0"},
      {"\x85"
       "7",
       "\x85"
       "7"},
      {"7\xFF \n", "7\xFF"},
  };
  for (const Case& c : cases) {
    // Zero-filled and filled to one short of its size, because std::string::copy adds no
    // terminator.
    char text[station_text_size] = {};
    c.line.copy(text, sizeof text - 1);
    trim_station_text(text);
    EXPECT_EQ(std::string(text), c.trimmed) << "line [" << c.line << "]";
  }
}

class ReadStationLine : public StationFolder {
 protected:
  std::string read() {
    char text[station_text_size];
    // With x everywhere beforehand, a byte the reader fails to set shows up in the comparison.
    std::memset(text, 'x', sizeof text);
    EXPECT_TRUE(read_station_line(station.c_str(), text));
    EXPECT_EQ(text[30], '\0');
    EXPECT_EQ(text[31], '\0');
    // The explicit length keeps what follows a NUL, as in the row with 7, NUL and 0xFF.
    return std::string(text, sizeof text);
  }
};

TEST_F(ReadStationLine, FirstLineAtMostThirtyCharacters) {
  struct Case {
    std::string content, line;
  };
  // The limit of 30 counts the line feed: 29 ones keep theirs, 30 ones lose it. A skipped
  // byte-order mark does not count, so 30 ones still follow it.
  const Case cases[] = {
      {"7\n8\n", "7\n"},
      {"7", "7"},
      {"7\r\n", "7\r\n"},
      {"", ""},
      {"\n7\n", "\n"},
      {std::string(40, '1'), std::string(30, '1')},
      {std::string(29, '1') + "\n", std::string(29, '1') + "\n"},
      {std::string(30, '1') + "\n", std::string(30, '1')},
      {std::string("7\0\xFF", 3), std::string("7\0\xFF", 3)},
      // A leading UTF-8 byte-order mark is skipped, once; nothing else is.
      {"\xEF\xBB\xBF"
       "7\r\n",
       "7\r\n"},
      {"\xEF\xBB\xBF", ""},
      {"\xEF\xBB\xBF" + std::string(40, '1'), std::string(30, '1')},
      {"\xEF\xBB\xBF\xEF\xBB\xBF"
       "7",
       "\xEF\xBB\xBF"
       "7"},
      {"\xEF\xBB"
       "7",
       "\xEF\xBB"
       "7"},
      {"7\xEF\xBB\xBF", "7\xEF\xBB\xBF"},
  };
  for (const Case& c : cases) {
    write_station(c.content);
    std::string expected = c.line;
    // The whole buffer is compared, so everything after the line must be zero.
    expected.resize(station_text_size, '\0');
    EXPECT_EQ(read(), expected) << "content [" << c.content << "]";
  }
}

TEST_F(ReadStationLine, UnopenableOrUnreadableIsFalseWithEmptyText) {
  char text[station_text_size];
  std::memset(text, 'x', sizeof text);
  EXPECT_FALSE(read_station_line(station.c_str(), text));  // missing
  EXPECT_EQ(std::string(text, sizeof text), std::string(sizeof text, '\0'));

  // A directory opens for reading on Linux; the read then fails.
  std::filesystem::create_directory(station);
  // Filled again, since the zeros of the first call would hide a missing clear.
  std::memset(text, 'x', sizeof text);
  EXPECT_FALSE(read_station_line(station.c_str(), text));
  EXPECT_EQ(std::string(text, sizeof text), std::string(sizeof text, '\0'));
}

}  // namespace
