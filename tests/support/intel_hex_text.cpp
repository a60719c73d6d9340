#include "tests/support/intel_hex_text.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

extern char** environ;

std::string hex_record(uint8_t type, uint16_t address, const std::vector<uint8_t>& data, int count) {
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(count < 0 ? data.size() : static_cast<std::size_t>(count)),
                                static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (uint8_t b : bytes) sum += b;
  bytes.push_back(static_cast<uint8_t>(-sum));
  std::string text = ":";
  for (uint8_t b : bytes) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", b);
    text += digits;
  }
  return text;
}

std::string objcopy_ihex(const std::vector<uint8_t>& bytes, uint16_t at) {
  if (bytes.empty() || at + bytes.size() > 0x10000) throw std::invalid_argument("objcopy_ihex");
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 16) {
    const std::size_t n = std::min<std::size_t>(16, bytes.size() - i);
    text += hex_record(0x00, static_cast<uint16_t>(at + i), {bytes.begin() + i, bytes.begin() + i + n}) + "\r\n";
  }
  if (at != 0) text += hex_record(0x03, 0, {0, 0, static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at)}) + "\r\n";
  return text + hex_record(0x01, 0, {}) + "\r\n";
}

void run_objcopy(const std::vector<std::string>& args) {
  std::vector<std::string> words = {VELLAMOR_OBJCOPY};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start " + words[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(words[0] + " failed");
}
