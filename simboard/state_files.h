// The simulated board's state in its folder: eeprom.bin (read at the start,
// written at exit), ram.bin (program memory at exit) and trace.log (one
// line per vendor request, appended as it happens).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "boardmodel/board_model.h"

namespace sim {

// Makes `folder` unless it is there already (its parent must exist).
bool make_folder(const std::string& folder, std::string& error);

// `size` bytes of `path`, 0xFF where the file is short, extra bytes
// ignored; where the file is missing, `bytes` is left as it is. False only
// when the file is there but cannot be read or is no regular file (a FIFO
// would block the board's start).
bool read_image(const std::string& path, std::size_t size, std::vector<uint8_t>& bytes, std::string& error);

// Replaces `name` in `folder` by `bytes` through a temporary file in the
// same folder, so that a crash leaves the old file or the new one. With
// `replace` false, a file that is there by then is left as it is.
bool write_image(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes,
                 std::string& error, bool replace = true);

// A board's EEPROM file kept as the board takes each write, as a real
// EEPROM keeps every block it acknowledged whatever becomes of the host.
class EepromFile {
 public:
  EepromFile(std::string folder, std::string name) : folder_(std::move(folder)), name_(std::move(name)) {}
  ~EepromFile();
  EepromFile(const EepromFile&) = delete;
  EepromFile& operator=(const EepromFile&) = delete;

  // The `n` bytes from `address` (wrapping at the EEPROM's end) of
  // `eeprom`, which holds them already; the first call writes the file
  // whole. False with `error` set.
  bool take(const std::vector<uint8_t>& eeprom, std::size_t address, std::size_t n, std::string& error);

 private:
  std::string folder_;
  std::string name_;
  int fd_ = -1;
};

// "bmRequestType bRequest wValue wIndex wLength moved\n" in hexadecimal,
// the moved count in decimal (-1 for a failed request).
std::string trace_line(const TraceEntry& entry);

// trace.log, appended line by line straight to the file, so that the trace
// of a run that crashes is complete.
class TraceFile {
 public:
  TraceFile() = default;
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  bool open(const std::string& path, std::string& error);
  // False when the line could not be written.
  bool append(const TraceEntry& entry);

 private:
  int fd_ = -1;
};

}  // namespace sim
