// What `vellamor-board inspect` shows of an EEPROM image, and `read` of
// the EEPROM it saved: the file, its boot header and records as the
// chip's loader reads them (fx2image/boot_image.h), where the serial
// stands, and whether the chip would boot it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// One image as stage 3 reads an EEPROM image (stages/images.h, fx2image/image_file.h).
struct InspectedImage {
  std::string name;                // as given; shown with its control characters masked
  long long size = 0;              // of the whole file
  std::string sha256;              // of the whole file
  bool intel_hex = false;          // read as Intel HEX, by its name
  std::span<const uint8_t> image;  // the image the board would get
  bool fits = true;                // stage 3 takes it: see ImageFile
  std::string why;                 // why it does not fit, where stage 3 says more than its size
};

// Prints the image's lines on standard output and answers whether the
// chip would boot it: a well-formed 0xC2 image that starts the 8051, which
// stage 3 takes as it is.
bool print_inspection(const InspectedImage& inspected);

// Reads the file named `name` as stage 3 reads an EEPROM image and prints
// it; a file that cannot be opened says why in its lines. False when it
// cannot be read, or the chip would not boot it.
bool inspect_file(const char* name);
