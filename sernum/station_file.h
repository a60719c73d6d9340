// The station number's source: the first line of station.txt.
#pragma once

#include <cstddef>

constexpr size_t station_text_size = 32;

// Reads at most 30 characters of the first line of path (opened as text,
// the line feed kept, a leading UTF-8 byte-order mark skipped) into text,
// which is zero-filled first. False when the file cannot be opened, is no
// regular file (a directory, a FIFO) or reading it fails; text is then
// empty. An empty file is a success with empty text.
bool read_station_line(const char* path, char (&text)[station_text_size]);

// Cuts trailing white space, then empties a text that begins with white
// space. White space is tab, LF, VT, FF, CR and space; no byte >= 0x80.
void trim_station_text(char* text);
