// An image file through loading, the placeholder search and stamping, as
// both the RAM image and the EEPROM image. The read is held against the
// file: its whole size and SHA-256 and its first bytes loaded; and against
// what the board must not lose: an accepted file keeps, in what is loaded,
// every byte that is not 0x00 or 0xFF and its placeholder, if it has one,
// and a file the memory holds whole is never refused. A file of 67 bytes
// or more that is accepted never ends the process (a composed serial
// always fits the placeholder), so the whole of prepare_image runs for it:
// the loaded buffer is held against the file with the serial over the
// first placeholder and nothing else changed, and the serial is at the
// offset it reports. The search is held against a plain search.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "files/input_file.h"
#include "fuzz/memory_file.h"
#include "fuzz/property.h"
#include "record/run_record.h"
#include "sernum/sernum.h"
#include "stages/images.h"

namespace {

const uint8_t* placeholder_bytes() { return reinterpret_cast<const uint8_t*>(&SERNUM_PLACEHOLDER); }

// The first offset where all 66 bytes match, by the standard library.
long plain_search(const std::vector<uint8_t>& bytes) {
  auto at = std::search(bytes.begin(), bytes.end(), placeholder_bytes(), placeholder_bytes() + sizeof(SERNUM));
  return at == bytes.end() ? -1 : at - bytes.begin();
}

int pauses = 0;
void count_pause() { ++pauses; }

void check_search(const std::vector<uint8_t>& bytes) {
  PROPERTY(find_placeholder(bytes.data(), static_cast<int32_t>(bytes.size())) == plain_search(bytes));
}

// Reads the file as an image for a buffer of `size` bytes; answers whether
// it was accepted.
bool check_read(const char* path, const std::vector<uint8_t>& file, std::size_t size) {
  std::size_t expected_n = std::min(file.size(), size);
  std::vector<uint8_t> buffer(size, 0xA5);
  const int fd = open_input_file(path);
  PROPERTY(fd >= 0);
  const ImageFile read = read_image_file(fd, buffer);
  close(fd);
  PROPERTY(read.size == static_cast<long long>(file.size()));
  PROPERTY(read.n == static_cast<int>(expected_n));
  PROPERTY(read.sha256 == sha256_hex(file.data(), file.size()));
  const std::vector<uint8_t> loaded(file.begin(), file.begin() + static_cast<long>(expected_n));
  std::vector<uint8_t> in_buffer = loaded;
  in_buffer.resize(size, 0);
  PROPERTY(buffer == in_buffer);
  if (!read.fits) {
    PROPERTY(file.size() > size);
    return false;
  }
  // What the board does not get of an accepted file is padding alone.
  for (std::size_t i = expected_n; i < file.size(); ++i) PROPERTY(file[i] == 0x00 || file[i] == 0xFF);
  PROPERTY(plain_search(file) < 0 || plain_search(loaded) >= 0);
  return true;
}

void check_prepare(const char* path, const std::vector<uint8_t>& file, const ImageKind& kind, std::size_t size,
                   const SERNUM& serial) {
  // prepare_image refuses the others, and ends the process.
  if (!check_read(path, file, size) || file.size() <= sizeof(SERNUM)) return;

  std::size_t expected_n = std::min(file.size(), size);
  std::vector<uint8_t> buffer(size, 0xA5);
  pauses = 0;
  ImageSeen seen;
  int n = prepare_image({{path}, buffer, kind, &serial, count_pause, &seen});
  PROPERTY(n == static_cast<int>(expected_n));
  // The serial is where the run says it went.
  if (seen.stamped_at >= 0) {
    PROPERTY(seen.stamped_at + sizeof serial <= static_cast<std::size_t>(n));
    PROPERTY(std::memcmp(buffer.data() + seen.stamped_at, &serial, sizeof serial) == 0);
  }

  std::vector<uint8_t> expected(file.begin(), file.begin() + static_cast<long>(expected_n));
  long at = plain_search(expected);
  if (at >= 0) std::memcpy(expected.data() + at, &serial, sizeof serial);
  expected.resize(size, 0);
  PROPERTY(buffer == expected);
  PROPERTY(pauses == (at < 0 ? 1 : 0));
  PROPERTY(seen.stamped_at == at);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > 20000) return -1;
  std::vector<uint8_t> file(data, data + size);
  check_search(file);

  // The same bytes with a placeholder put in where the first two bytes say,
  // so that a match, and one behind an earlier match, are always tried.
  if (size >= sizeof(SERNUM) + 2) {
    std::vector<uint8_t> with = file;
    std::size_t at = (data[0] | data[1] << 8) % (size - sizeof(SERNUM) + 1);
    std::memcpy(with.data() + at, placeholder_bytes(), sizeof(SERNUM));
    check_search(with);
    // Cut just before the placeholder's last byte: it must not be seen.
    with.resize(at + sizeof(SERNUM) - 1);
    check_search(with);
  }

  static MemoryFile input;
  static SERNUM serial = [] {
    SERNUM s{};
    s.compose("391891.500000", "OPTION-TEXT-1234567890");
    return s;
  }();
  const char* path = input.write(data, size);
  check_prepare(path, file, RAM_IMAGE, 16384, serial);
  check_prepare(path, file, EEPROM_IMAGE, 8192, serial);

  // For one input in four, the same bytes padded beyond the EEPROM or the
  // RAM as a stored file may be, with the padding byte and its length taken
  // from the input (hashing them is what costs).
  if (size >= 2 && size < 8192 && (data[0] & 6) == 0) {
    std::vector<uint8_t> padded = file;
    padded.resize((data[0] & 8 ? 16384 : 8192) + 1 + data[1] * 4u, (data[0] & 1) ? 0xFF : 0x00);
    path = input.write(padded.data(), padded.size());
    check_read(path, padded, 16384);
    check_read(path, padded, 8192);
  }

  // For another one in four, a placeholder at or across the end of the
  // EEPROM's or the RAM's memory, followed by 0x00, as its last byte is.
  if (size >= 2 && size < 8192 && (data[0] & 6) == 2) {
    const std::size_t memory = data[0] & 8 ? 16384 : 8192;
    std::vector<uint8_t> across = file;
    across.resize(memory + 1 + data[1], 0x00);
    std::memcpy(across.data() + memory - sizeof(SERNUM) + data[1] % 3, placeholder_bytes(), sizeof(SERNUM));
    path = input.write(across.data(), across.size());
    check_prepare(path, across, RAM_IMAGE, 16384, serial);
    check_prepare(path, across, EEPROM_IMAGE, 8192, serial);
  }
  return 0;
}
