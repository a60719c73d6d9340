#include "fx2image/image_file.h"

#include <sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "console/failure.h"
#include "fx2image/intel_hex.h"
#include "sernum/sernum.h"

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
    file.why =
        printed_text("the file has more than the %lld bytes an image file may have, and is not read", image_file_limit);
    return file;
  }
  if (intel_hex) {
    const IntelHexImage image =
        read_intel_hex(bytes.data(), bytes.size(), buffer.data(), static_cast<int>(buffer.size()));
    file.n = image.size;
    file.fits = image.ok();
    file.placed = image.placed;
    if (!image.ok()) file.why = printed_text("line %d: %s", image.error_line, image.error.c_str());
    return file;
  }
  const std::size_t size = buffer.size();
  file.n = static_cast<int32_t>(std::min(bytes.size(), size));
  std::copy_n(bytes.begin(), file.n, buffer.begin());
  if (file.n > 0) file.placed = {{0, file.n}};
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
    // Said wherever it begins, whatever follows it.
    if (at >= 0) {
      file.fits = false;
      file.why = printed_text("a serial-number placeholder at 0x%zX runs beyond the %zu bytes the image may hold",
                              from + static_cast<std::size_t>(at), size);
    }
  }
  return file;
}

bool stamp_serial(std::span<uint8_t> image, int32_t at, const SERNUM& serial) {
  if (at < 0 || static_cast<std::size_t>(at) + sizeof serial > image.size() || serial.bLength > image[at]) return false;
  std::memcpy(image.data() + at, &serial, sizeof serial);
  return true;
}

std::string sha256_hex(const uint8_t* bytes, std::size_t n) {
  char hex[SHA256_DIGEST_STRING_LENGTH];
  return SHA256Data(bytes, n, hex) != nullptr ? hex : "";
}
