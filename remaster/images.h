// Loading the two firmware images and stamping the serial number into them.
#pragma once

#include <cstdint>

struct SERNUM;
struct ImageSeen;

// What differs between the RAM image and the EEPROM image.
struct ImageKind {
  const char* loading;       // "... %s ... "
  const char* size_error;    // "... %s (%d bytes)\n"
  const char* found;         // "... 0x%X\n"
  const char* stamping;
  const char* room_error;
  const char* not_found;
};

extern const ImageKind RAM_IMAGE;
extern const ImageKind EEPROM_IMAGE;

// Offset of the first placeholder among the first n bytes, or -1.
int find_placeholder(const uint8_t* image, int n);

// Reads `file_name` into `buffer` (size bytes, zeroed first) and stamps
// `serial` over the first placeholder; returns the bytes read. Ends the
// process with status 1 when the file cannot be used (missing, unreadable,
// no regular file). Without a placeholder it warns and calls `pause`, then
// goes on with the image unstamped. `name_as_given` is the name before it
// was lower-cased: opened first, the lower-cased name only when nothing has
// the name as given. `seen`, when given, gets the name opened, the size and
// SHA-256 of the bytes loaded, and where the serial went.
int prepare_image(const char* file_name, uint8_t* buffer, int size, const ImageKind& kind, const SERNUM& serial,
                  void (*pause)(), const char* name_as_given = nullptr, ImageSeen* seen = nullptr);
