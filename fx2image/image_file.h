// Image files as the commands read them, raw or Intel HEX, and the
// serial number's place in an image: the placeholder that stamping
// replaces, and what stamping leaves there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fx2image/intel_hex.h"

struct SERNUM;

// Image files larger than this are not read at all: no image for the
// board comes near it, and it leaves room for any padding a stored file
// may carry (a 64 KiB EEPROM dump, say).
constexpr long long image_file_limit = 1 << 20;

// What reading one image file gave.
struct ImageFile {
  long long size = 0;  // bytes in the file
  int32_t n = 0;       // bytes loaded: the file's first bytes, at most the buffer's
                       // size; of an Intel HEX file, the image's size
  bool fits = true;    // within image_file_limit, and beyond the buffer only
                       // padding: every byte 0x00, or every byte 0xFF, none of
                       // them part of a placeholder that begins within it; an
                       // Intel HEX file: read without an error
  std::string sha256;  // of the whole file; empty for one over the limit
  std::string why;     // of an Intel HEX file that does not fit, its line and
                       // error; of a placeholder cut by the buffer's end, where;
                       // of a file over image_file_limit, that
  // Of an Intel HEX file, where its records placed bytes (the rest of the
  // image is its gaps); of a raw one, its n bytes from 0.
  std::vector<PlacedBytes> placed;
};

// Reads the open file `fd` whole (a regular file) into `buffer`, zeroed
// first, as many bytes as it holds: the file's first bytes, or, with
// `intel_hex`, the image its records give (see read_intel_hex).
ImageFile read_image_file(int fd, std::span<uint8_t> buffer, bool intel_hex = false);

// Offset of the first placeholder among the first n bytes, or -1.
int32_t find_placeholder(const uint8_t* image, int32_t n);

// Offset of the first 66 bytes among the first n that hold what stamping
// leaves over a placeholder, or -1: a string descriptor of 1 to 32
// characters from U+0001 to U+00FF, then zero slots up to the 32nd. Its
// characters go to `serial`. For an image whose placeholder is gone, such
// as an EEPROM read from a board.
int32_t find_stamped_serial(const uint8_t* image, int32_t n, std::u16string& serial);

// Stamps `serial` over the placeholder at `at`; false, with the image as it
// was, when the serial is longer than the placeholder holds.
bool stamp_serial(std::span<uint8_t> image, int32_t at, const SERNUM& serial);

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(const uint8_t* bytes, std::size_t n);
