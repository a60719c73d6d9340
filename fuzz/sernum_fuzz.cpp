// compose and print on any record and any two texts. print shows the low
// bytes of the record's units, never more units than it holds; compose
// leaves a descriptor of 1 to 31 characters, touches no unit behind its
// text, and, where the current text splits cleanly (at most one space,
// parts of at most 31), yields exactly "number option" cut to 31.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/property.h"
#include "sernum/sernum.h"
#include "tests/support/stdout_capture.h"

namespace {

int unit_count(const SERNUM& s) { return std::clamp((s.bLength - 2) / 2, 0, 32); }

std::string low_bytes(const SERNUM& s) {
  std::string text;
  for (int i = 0; i < unit_count(s); ++i) text += static_cast<char>(s.bString[i] & 0xFF);
  return text;
}

std::string printed(const SERNUM& s) {
  StdoutCapture capture;
  s.print();
  return capture.text();
}

// A text as compose takes it: the zero byte ends it, 31 characters at most.
std::string part(const std::string& text) { return text.substr(0, std::min(text.find('\0'), std::size_t{31})); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > 1024) return -1;
  SERNUM record{};
  std::memcpy(&record, data, std::min(size, sizeof record));
  PROPERTY(printed(record) == "[" + low_bytes(record) + "]");

  // After the record: the number text, a zero byte, the option text. No
  // zero byte means a null option; an empty number is null on odd sizes.
  std::string rest = size > sizeof record
                         ? std::string(reinterpret_cast<const char*>(data) + sizeof record, size - sizeof record)
                         : std::string();
  const std::size_t zero = rest.find('\0');
  const std::string number = rest.substr(0, zero);
  const std::string option = zero == std::string::npos ? std::string() : rest.substr(zero + 1);
  const char* number_arg = number.empty() && size % 2 ? nullptr : number.c_str();
  const char* option_arg = zero == std::string::npos ? nullptr : option.c_str();

  // The current text's parts, where it splits cleanly.
  const std::string current = record.bLength ? low_bytes(record) : std::string();
  const std::size_t space = current.find(' ');
  std::string num = part(current.substr(0, space));
  std::string opt = space == std::string::npos ? std::string() : part(current.substr(space + 1));
  const bool splits_cleanly = current.find('\0') == std::string::npos &&
                              current.find(' ', space == std::string::npos ? space : space + 1) == std::string::npos &&
                              current.substr(0, space).size() <= 31 &&
                              (space == std::string::npos || current.size() - space - 1 <= 31);
  if (!number.empty()) num = part(number);
  if (!part(option).empty()) opt = part(option);
  // An empty number part is a caller's error that compose asserts on.
  if (number.empty() && (current.empty() || current[0] == ' ' || current[0] == '\0')) return 0;

  const SERNUM before = record;
  record.compose(number_arg, option_arg);
  const int n = (record.bLength - 2) / 2;
  PROPERTY(record.bLength % 2 == 0 && n >= 1 && n <= 31 && record.bDescriptorType == 3);
  for (int i = 0; i < n; ++i) PROPERTY(record.bString[i] >= 1 && record.bString[i] <= 0xFF);
  for (int i = n; i < 32; ++i) PROPERTY(record.bString[i] == before.bString[i]);
  const std::string text = low_bytes(record);
  if (!number.empty()) PROPERTY(text.substr(0, num.size()) == num.substr(0, text.size()));
  if (splits_cleanly) PROPERTY(text == (opt.empty() ? num : num + " " + opt).substr(0, 31));
  PROPERTY(printed(record) == "[" + text + "]");
  return 0;
}
