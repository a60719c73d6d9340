#include "tests/support/examples.h"

#include <fstream>
#include <iterator>

std::vector<uint8_t> example_file(const std::string& name) {
  std::ifstream in(std::string(VELLAMOR_EXAMPLES) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}
