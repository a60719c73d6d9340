// A new file for what vellamor-board saves (a board's EEPROM, a boot image
// made from firmware): its folder opened and the name found free before
// any work, then written whole or not at all, never over a file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

struct OutFile {
  int folder = -1;
  std::string name;
};

// The folder of `out` open, its name free and the folder writable; else
// one line that says so, with `what` ("the EEPROM") named, and status 1.
OutFile open_out_file(const char* out, const char* what);

// `bytes` as the new file `out`, synced; else one line, and status 1.
void save_out_file(const OutFile& file, const char* out, const char* what, std::span<const uint8_t> bytes);
