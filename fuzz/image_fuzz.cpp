// An image file through loading, the placeholder search and stamping, as
// both the RAM image and the EEPROM image. Inputs of 67 bytes or more never
// end the process (a composed serial always fits the placeholder), so the
// whole of prepare_image runs. The search is held against a plain search;
// the loaded buffer against the file with the serial over the first
// placeholder and nothing else changed.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/memory_file.h"
#include "fuzz/property.h"
#include "remaster/images.h"
#include "sernum/sernum.h"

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
  PROPERTY(find_placeholder(bytes.data(), static_cast<int>(bytes.size())) == plain_search(bytes));
}

void check_prepare(const char* path, const std::vector<uint8_t>& file, const ImageKind& kind, std::size_t size,
                   const SERNUM& serial) {
  std::vector<uint8_t> buffer(size, 0xA5);
  pauses = 0;
  int n = prepare_image(path, buffer.data(), static_cast<int>(size), kind, serial, count_pause);
  std::size_t expected_n = std::min(file.size(), size);
  PROPERTY(n == static_cast<int>(expected_n));

  std::vector<uint8_t> expected(file.begin(), file.begin() + static_cast<long>(expected_n));
  long at = plain_search(expected);
  if (at >= 0) std::memcpy(expected.data() + at, &serial, sizeof serial);
  expected.resize(size, 0);
  PROPERTY(buffer == expected);
  PROPERTY(pauses == (at < 0 ? 1 : 0));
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

  if (size <= sizeof(SERNUM)) return 0;
  static MemoryFile input;
  static SERNUM serial = [] {
    SERNUM s{};
    s.compose("391891.500000", "OPTION-TEXT-1234567890");
    return s;
  }();
  const char* path = input.write(data, size);
  check_prepare(path, file, RAM_IMAGE, 16384, serial);
  check_prepare(path, file, EEPROM_IMAGE, 8192, serial);
  return 0;
}
