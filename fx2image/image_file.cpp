#include "stages/images.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "console/failure.h"
#include "console/shown_text.h"
#include "files/input_file.h"
#include "fx2image/boot_image.h"
#include "fx2image/intel_hex.h"
#include "record/run_record.h"
#include "sernum/sernum.h"

const ImageKind RAM_IMAGE = {"8051 RAM", "RAM", false};
const ImageKind EEPROM_IMAGE = {"EEPROM", "EEPROM", true};

int32_t find_placeholder(const uint8_t* image, int32_t n) {
  constexpr int32_t length = sizeof SERNUM_PLACEHOLDER;
  // The last offset is tried too: a placeholder may end with the last byte.
  for (int32_t i = 0; i + length <= n; ++i)
    if (std::memcmp(image + i, &SERNUM_PLACEHOLDER, length) == 0) return i;
  return -1;
}

int32_t find_stamped_serial(const uint8_t* image, int32_t n, std::u16string& serial) {
  constexpr int32_t length = sizeof(SERNUM);
  constexpr int32_t slots = (length - 2) / 2;
  for (int32_t i = 0; i + length <= n; ++i) {
    const uint8_t* d = image + i;
    const int32_t units = (d[0] - 2) / 2;
    if (d[1] != 3 || d[0] % 2 != 0 || units < 1 || units > slots) continue;
    std::u16string text;
    int32_t slot = 0;
    for (; slot < units && d[2 + 2 * slot] != 0 && d[3 + 2 * slot] == 0; ++slot)
      text += static_cast<char16_t>(d[2 + 2 * slot]);
    if (slot < units) continue;
    while (slot < slots && d[2 + 2 * slot] == 0 && d[3 + 2 * slot] == 0) ++slot;
    if (slot < slots) continue;
    serial = text;
    return i;
  }
  return -1;
}

namespace {

// The whole file into `bytes`, its size and SHA-256 into `file`; false for
// a file over the limit, which is not read.
bool read_whole_file(int fd, std::vector<uint8_t>& bytes, ImageFile& file) {
  struct stat status;
  const long long stated = ::fstat(fd, &status) == 0 ? static_cast<long long>(status.st_size) : 0;
  if (stated > image_file_limit) {
    file.size = stated;
    return false;
  }
  // Up to one byte over the limit: a file that grew meanwhile is told apart.
  const std::size_t most = static_cast<std::size_t>(image_file_limit) + 1;
  bytes.resize(std::min(most, static_cast<std::size_t>(stated) + 1));
  std::size_t have = 0;
  while (have < most) {
    if (have == bytes.size()) bytes.resize(std::min(most, have + 65536));
    const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (got < 0 && errno == EINTR) continue;
    // A read that fails counts by the bytes it gave, as the end of the file.
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  bytes.resize(have);
  file.size = static_cast<long long>(have);
  if (have >= most) {
    file.size = std::max(stated, file.size);
    return false;
  }
  file.sha256 = sha256_hex(bytes.data(), have);
  return true;
}

}  // namespace

ImageFile read_image_file(int fd, std::span<uint8_t> buffer, bool intel_hex) {
  ImageFile file;
  std::fill(buffer.begin(), buffer.end(), 0);
  std::vector<uint8_t> bytes;
  if (!read_whole_file(fd, bytes, file)) {
    file.fits = false;
    return file;
  }
  if (intel_hex) {
    const IntelHexImage image =
        read_intel_hex(bytes.data(), bytes.size(), buffer.data(), static_cast<int>(buffer.size()));
    file.n = image.size;
    file.fits = image.ok();
    if (!image.ok()) file.why = printed_text("line %d: %s", image.error_line, image.error.c_str());
    return file;
  }
  const std::size_t size = buffer.size();
  file.n = static_cast<int32_t>(std::min(bytes.size(), size));
  std::copy_n(bytes.begin(), file.n, buffer.begin());
  // What lies beyond the board's memory would be cut off unseen, unless it
  // is the padding that stored files carry: bytes that are all 0x00 or all
  // 0xFF, and no part of a placeholder that begins within the memory (its
  // last byte is 0x00), which would go to the board unstamped.
  if (bytes.size() > size) {
    const uint8_t pad = bytes[size];
    file.fits = (pad == 0x00 || pad == 0xFF) && std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(size),
                                                            bytes.end(), [pad](uint8_t b) { return b == pad; });
    constexpr std::size_t length = sizeof SERNUM_PLACEHOLDER;
    const std::size_t from = size >= length ? size - length + 1 : 0;
    const std::size_t to = std::min(bytes.size(), size + length - 1);
    const int32_t at = find_placeholder(bytes.data() + from, static_cast<int32_t>(to - from));
    if (file.fits && at >= 0) {
      file.fits = false;
      file.why = printed_text("a serial-number placeholder at 0x%zX runs beyond the %zu bytes the image may hold",
                              from + static_cast<std::size_t>(at), size);
    }
  }
  return file;
}

namespace {

// Where letter case tells files apart, the file the user named is the one
// meant. `opened` gets the name that was opened.
int open_image(const ImageName& name, std::string& opened) {
  int fd = -1;
  if (name.as_given != nullptr) {
    fd = open_input_file(name.as_given);
    if (fd >= 0) opened = name.as_given;
  }
  if (name.as_given == nullptr || (fd < 0 && errno == ENOENT)) fd = open_input_file(name.shown);
  return fd;
}

// The image as the board will get it: a chip that does not boot it comes
// up as something the command cannot reach, or as another device.
void warn_unless_it_boots(const ImageRequest& request, int32_t n) {
  if (!request.kind.boots) return;
  const fx2image::BootImage boot = fx2image::read_boot_image(request.buffer.first(static_cast<std::size_t>(n)));
  if (boot.boots()) return;
  print_warning("the %s image %s starts no firmware when the board powers up: %s", request.kind.memory,
                shown_text(request.name.shown).c_str(), fx2image::describe(boot).c_str());
}

}  // namespace

int32_t prepare_image(const ImageRequest& request) {
  const char* const file_name = request.name.shown;
  uint8_t* const buffer = request.buffer.data();
  const ImageKind& kind = request.kind;
  ImageSeen ignored;
  ImageSeen* const seen = request.seen != nullptr ? request.seen : &ignored;
  seen->name = file_name;
  const std::string loading = printed_text("\nLoading new %s image from %s ... ", kind.loaded, file_name);
  std::printf("%s", loading.c_str());
  const int fd = open_image(request.name, seen->name);
  if (fd < 0) {
    print_failure_after(loading, "Couldn't open file\n");
    std::exit(1);
  }
  const ImageFile file = read_image_file(fd, request.buffer, is_intel_hex_name(file_name));
  ::close(fd);
  seen->size = file.size;
  seen->sha256 = file.sha256;
  if (file.n <= static_cast<int32_t>(sizeof(SERNUM)) || !file.fits) {
    // An image too small says its size; one that does not fit, its file's.
    print_failure("\nInvalid %s image %s (%lld bytes)\n", kind.memory, file_name,
                  file.fits ? static_cast<long long>(file.n) : file.size);
    if (!file.why.empty()) print_hint("%s: %s", shown_text(file_name).c_str(), file.why.c_str());
    std::exit(1);
  }
  const int32_t n = file.n;
  std::printf("Done (%d bytes)\n", n);
  if (request.serial == nullptr) {
    warn_unless_it_boots(request, n);
    return n;
  }

  const int32_t at = find_placeholder(buffer, n);
  seen->searched = true;
  if (at < 0) {
    std::printf("WARNING: %s placeholder string not found!  No serial number will be written\n", kind.memory);
    warn_unless_it_boots(request, n);
    if (request.pause == nullptr) return n;
    std::printf("Press a key...\n\a");
    request.pause();
    return n;
  }
  std::printf("%s serial number placeholder found at offset 0x%X\n", kind.memory, static_cast<unsigned>(at));
  std::printf("Writing new %s serial number: ", kind.memory);
  const SERNUM& serial = *request.serial;
  serial.print();
  std::printf("\n");
  if (serial.bLength > buffer[at]) {
    print_failure("ERROR: Not enough space in %s image for new serial number!\n", kind.memory);
    std::exit(1);
  }
  std::memcpy(buffer + at, &serial, sizeof(SERNUM));
  seen->stamped_at = at;
  warn_unless_it_boots(request, n);
  return n;
}
