// Images in Intel HEX, as the 8051 tool chains build firmware: read into
// the same buffer a raw image is loaded into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Whether an image of this name is Intel HEX: it ends in ".hex" or ".ihx",
// in any letter case.
bool is_intel_hex_name(std::string_view file_name);

// Bytes at adjacent addresses that records placed, from `address` on.
struct PlacedBytes {
  int address;
  int size;
  bool operator==(const PlacedBytes&) const = default;
};

// What reading one HEX file gave: the image's size, or the first error.
struct IntelHexImage {
  int size = 0;        // one past the highest byte placed
  int error_line = 0;  // the file's line of the first error; 0 when it was read
  std::string error;   // what is wrong on that line
  // Where the records placed bytes, in address order, adjacent records
  // joined: the bytes between are the file's gaps.
  std::vector<PlacedBytes> placed;

  bool ok() const { return error_line == 0; }
};

// Reads the HEX text `text` (`length` bytes, a whole file) into `buffer`
// of `capacity` bytes, the most the image may hold. The data records'
// bytes go to their addresses, every other byte below the image's size is
// 0xFF (erased memory) and the rest of the buffer is zero; after an error
// the whole buffer is zero.
//
// One record a line; a line end may be CR LF, and white space around a
// record is ignored, as is a line of white space alone. Data records,
// extended segment and linear address records (02, 04) and one end-of-file
// record, after which only blank lines may follow. Start address records
// (03, 05), which objcopy writes for an image that starts above 0, are
// taken and ignored: no stage has a use for one, the 8051 starts at 0.
// Refused, at the line where it shows: a line that is no record, a record
// cut short or too long, a bad checksum, an unknown record type, data
// beyond `capacity`, data at an address an earlier record filled, text
// after the end record, and a file that ends without one.
IntelHexImage read_intel_hex(const uint8_t* text, std::size_t length, uint8_t* buffer, int capacity);
