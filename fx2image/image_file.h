// Loading the two firmware images and stamping the serial number into them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

struct SERNUM;
struct ImageSeen;

// What differs between the RAM image and the EEPROM image: the name of
// what is loaded and that of its memory, for the messages, and whether the
// chip's loader reads it at power-up.
struct ImageKind {
  const char* loaded;  // "8051 RAM", "EEPROM": "Loading new %s image from ..."
  const char* memory;  // "RAM", "EEPROM": every other message
  bool boots;          // the EEPROM's: stage 3 warns of an image the chip would not boot
};

extern const ImageKind RAM_IMAGE;
extern const ImageKind EEPROM_IMAGE;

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
                       // error; of a placeholder cut by the buffer's end, where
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

// An image file's name, lower-cased for the messages and as it was given.
// The name as given is the one opened; the lower-cased name stands in only
// when nothing has the name as given.
struct ImageName {
  const char* shown;               // lower-cased
  const char* as_given = nullptr;  // null: `shown` is all there is
};

// Stage 3 for one image.
struct ImageRequest {
  ImageName name;
  std::span<uint8_t> buffer;  // zeroed first; its size is the most the board takes
  const ImageKind& kind;
  // Stamped over the first placeholder; null: the image is loaded as it
  // is, and not searched.
  const SERNUM* serial;
  // Called after the warning, for an image without placeholder; null: no
  // pause, and no line that asks for a key.
  void (*pause)();
  ImageSeen* seen = nullptr;  // when given, gets the name opened, the size and
                              // SHA-256 of the whole file, and where the serial went
};

// Reads the file into the buffer and stamps the serial over the first
// placeholder; returns the bytes loaded. A file whose name ends in ".hex"
// or ".ihx" is Intel HEX, and the image its records give is stamped and
// returned as a raw file's bytes are. Ends the process with status 1 when
// the file cannot be used (missing, unreadable, no regular file), has 66
// bytes or fewer, or does not fit the buffer (see read_image_file).
// Without a placeholder it warns and pauses, then goes on with the image
// unstamped. An EEPROM image that the chip would not boot, as it is to be
// written, gets one line on standard error that says what the chip makes
// of it.
int32_t prepare_image(const ImageRequest& request);
