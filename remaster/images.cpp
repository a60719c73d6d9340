#include "remaster/images.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/failure.h"
#include "inputfile/input_file.h"
#include "remaster/run_record.h"
#include "sernum/sernum.h"

const ImageKind RAM_IMAGE = {
    "\nLoading new 8051 RAM image from %s ... ",
    "\nInvalid RAM image %s (%d bytes)\n",
    "RAM serial number placeholder found at offset 0x%X\n",
    "Writing new RAM serial number: ",
    "ERROR: Not enough space in RAM image for new serial number!\n",
    "WARNING: RAM placeholder string not found!  No serial number will be written\n",
};

const ImageKind EEPROM_IMAGE = {
    "\nLoading new EEPROM image from %s ... ",
    "\nInvalid EEPROM image %s (%d bytes)\n",
    "EEPROM serial number placeholder found at offset 0x%X\n",
    "Writing new EEPROM serial number: ",
    "ERROR: Not enough space in EEPROM image for new serial number!\n",
    "WARNING: EEPROM placeholder string not found!  No serial number will be written\n",
};

int find_placeholder(const uint8_t* image, int n) {
  const int length = static_cast<int>(sizeof SERNUM_PLACEHOLDER);
  // The last offset is tried too: a placeholder may end with the last byte.
  for (int i = 0; i + length <= n; ++i)
    if (std::memcmp(image + i, &SERNUM_PLACEHOLDER, length) == 0) return i;
  return -1;
}

namespace {

// The name was lower-cased for the messages. Where letter case tells files
// apart, the file the user named is the one meant; the lower-cased name
// stands in only when nothing has the name as given. `opened` gets the
// name that was opened.
std::FILE* open_image(const char* file_name, const char* name_as_given, std::string& opened) {
  int fd = -1;
  if (name_as_given != nullptr) {
    fd = open_input_file(name_as_given);
    if (fd >= 0) opened = name_as_given;
  }
  if (name_as_given == nullptr || (fd < 0 && errno == ENOENT)) fd = open_input_file(file_name);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) ::close(fd);
  return file;
}

}  // namespace

int prepare_image(const char* file_name, uint8_t* buffer, int size, const ImageKind& kind, const SERNUM& serial,
                  void (*pause)(), const char* name_as_given, ImageSeen* seen) {
  ImageSeen ignored;
  if (seen == nullptr) seen = &ignored;
  seen->name = file_name;
  const std::string loading = printed_text(kind.loading, file_name);
  std::printf("%s", loading.c_str());
  std::FILE* file = open_image(file_name, name_as_given, seen->name);
  if (file == nullptr) {
    print_failure_after(loading, "Couldn't open file\n");
    std::exit(1);
  }
  std::memset(buffer, 0, static_cast<std::size_t>(size));
  int n = static_cast<int>(std::fread(buffer, 1, static_cast<std::size_t>(size), file));
  std::fclose(file);
  seen->size = n;
  seen->sha256 = sha256_hex(buffer, static_cast<std::size_t>(n));
  if (n <= static_cast<int>(sizeof(SERNUM))) {
    print_failure(kind.size_error, file_name, n);
    std::exit(1);
  }
  std::printf("Done (%d bytes)\n", n);

  int at = find_placeholder(buffer, n);
  seen->searched = true;
  if (at < 0) {
    std::printf("%s", kind.not_found);
    std::printf("Press a key...\n\a");
    pause();
    return n;
  }
  std::printf(kind.found, static_cast<unsigned>(at));
  std::printf("%s", kind.stamping);
  serial.print();
  std::printf("\n");
  if (serial.bLength > buffer[at]) {
    print_failure("%s", kind.room_error);
    std::exit(1);
  }
  std::memcpy(buffer + at, &serial, sizeof(SERNUM));
  seen->stamped_at = at;
  return n;
}
