// The argument vector, arguments split at zero bytes, through the command
// line: never a read past an argument or a buffer, the arguments left as
// they were, --version alone the one success without a remaster, the names
// lower-cased in copies, and the serial and option texts the last /ser= and
// /opt= values, whole.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/memory_file.h"
#include "fuzz/property.h"
#include "vellamor/command_line.h"

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool has_prefix_ignoring_case(const std::string& text, const char* prefix) {
  std::size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (lower(text[i]) != prefix[i]) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<std::string> given{"vellamor"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      given.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  given.push_back(current);
  if (given.size() > 64) return -1;

  // Exactly sized copies, so that a read past an argument's end is seen.
  std::vector<std::vector<char>> storage;
  for (const std::string& a : given) storage.emplace_back(a.c_str(), a.c_str() + a.size() + 1);
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(given.size());

  const CommandLine line = check_command_line(argc, argv.data());
  int status = print_command_line(line);

  for (int i = 0; i < argc; ++i) PROPERTY(std::string(argv[i]) == given[i]);
  // The version alone answers and succeeds; anything else beside it is a
  // command line like any other.
  if (argc == 2 && given[1] == "--version") {
    PROPERTY(line.verdict == CommandLine::version && status == 0);
    return 0;
  }
  PROPERTY(status == -1 || status == 1);
  if (argc < 3) {
    PROPERTY(status == 1);
    return 0;
  }
  for (int i = 1; i <= 2; ++i) {
    const std::string& name = i == 1 ? line.ram : line.eeprom;
    PROPERTY(name.size() == given[i].size());
    for (std::size_t c = 0; c < given[i].size(); ++c) PROPERTY(name[c] == lower(given[i][c]));
  }
  const bool names_ok = line.ram.find(".bix") != std::string::npos && line.eeprom.find(".iic") != std::string::npos;
  if (!names_ok) {
    PROPERTY(status == 1);
    return 0;
  }

  std::string serial, option;
  bool all_known = true;
  for (int i = 3; i < argc && all_known; ++i) {
    std::string edited = given[i];
    if (!edited.empty() && edited[0] == '-') edited[0] = '/';
    if (edited.size() >= 5 && edited[4] == ':') edited[4] = '=';
    if (has_prefix_ignoring_case(edited, "/ser=")) {
      serial = edited.substr(5);
    } else if (has_prefix_ignoring_case(edited, "/opt=")) {
      option = edited.substr(5);
    } else {
      all_known = false;
      PROPERTY(line.unknown == edited);
    }
  }
  PROPERTY(status == (all_known ? -1 : 1));
  if (all_known) {
    PROPERTY(line.serial_number == serial && line.option_string == option);
  }
  return 0;
}
