// VELLAMOR_SIM texts through parse_settings, held against the grammar of
// the settings written out afresh: the text is taken exactly when every
// item is a known key with a value of its form, and gives the same
// settings; otherwise the result is false, the settings are left alone and
// the error is one printable line.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "boardmodel/settings.h"
#include "fuzz/property.h"

namespace {

// Decimal digits, or 0x and hexadecimal digits, up to `maximum`.
template <typename T>
bool number_of(std::string_view text, unsigned long maximum, T& field) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty() || text[0] == '+' || text[0] == '-') return false;
  unsigned long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size() || value > maximum) return false;
  field = static_cast<T>(value);
  return true;
}

template <typename T>
bool number_of(std::string_view text, unsigned long maximum, std::optional<T>& field) {
  T value;
  if (!number_of(text, maximum, value)) return false;
  field = value;
  return true;
}

bool flag_of(std::string_view text, bool& field) {
  if (text != "0" && text != "1") return false;
  field = text == "1";
  return true;
}

template <typename E>
bool name_of(std::string_view text, std::initializer_list<std::pair<std::string_view, E>> names, E& field) {
  for (const auto& [name, value] : names)
    if (text == name) return field = value, true;
  return false;
}

bool text_of(std::string_view value, std::string& field) {
  if (value.size() > sim::max_serial_chars) return false;
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7F) return false;
  field = std::string(value);
  return true;
}

bool item_of(std::string_view key, std::string_view value, sim::Settings& s) {
  if (key == "boards") return number_of(value, sim::max_boards, s.boards);
  if (key == "endpoints") return number_of(value, sim::max_endpoints, s.endpoints);
  if (key == "ram_accept") return number_of(value, 0xFFFF, s.ram_accept);
  if (key == "eeprom_block") return number_of(value, 0xFFFF, s.eeprom_block);
  if (key == "fail_write_at") return number_of(value, 0xFFFF, s.fail_write_at);
  if (key == "fail_read_at") return number_of(value, 0xFFFF, s.fail_read_at);
  if (key == "hang_read_at") return number_of(value, 0xFFFF, s.hang_read_at);
  if (key == "unplug_write_at") return number_of(value, 0xFFFF, s.unplug_write_at);
  if (key == "unplug_at") return number_of(value, 0xFFFF, s.unplug_at);
  if (key == "kill_at") return number_of(value, 0xFFFF, s.kill_at);
  if (key == "stuck_at") return number_of(value, 8191, s.stuck_at);
  if (key == "iserial") return flag_of(value, s.iserial);
  if (key == "wait") return flag_of(value, s.wait);
  if (key == "stall_read") return flag_of(value, s.stall_read);
  if (key == "back_after") return number_of(value, sim::max_back_after_ms, s.back_after);
  if (key == "ignore_renumerate") return number_of(value, sim::max_ignored_renumerates, s.ignore_renumerate);
  if (key == "start") {
    sim::Firmware start;
    if (!name_of(value, {{"oem", sim::Firmware::oem}, {"instrument", sim::Firmware::instrument}}, start)) return false;
    s.start = start;
    return true;
  }
  if (key == "after_load")
    return name_of(
        value,
        {{"instrument", sim::AfterLoad::instrument}, {"oem", sim::AfterLoad::oem}, {"gone", sim::AfterLoad::gone}},
        s.after_load);
  if (key == "replaced_by")
    return name_of(value, {{"finished", sim::Replacement::finished}, {"maker", sim::Replacement::maker}},
                   s.replaced_by);
  if (key == "swap") return flag_of(value, s.swap);
  if (key == "serial") return text_of(value, s.serial);
  if (key == "replacement_serial") return text_of(value, s.replacement_serial);
  return false;
}

bool grammar(std::string_view text, sim::Settings& s) {
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t comma = text.find(',', from);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view item = text.substr(from, comma - from);
    from = comma + 1;
    if (item.empty()) continue;
    std::size_t equals = item.find('=');
    if (equals == std::string_view::npos || !item_of(item.substr(0, equals), item.substr(equals + 1), s)) return false;
  }
  // Two boards trade ports, never one.
  return !s.swap || s.boards >= 2;
}

bool same(const sim::Settings& a, const sim::Settings& b) {
  return a.boards == b.boards && a.start == b.start && a.endpoints == b.endpoints && a.serial == b.serial &&
         a.iserial == b.iserial && a.wait == b.wait && a.after_load == b.after_load && a.ram_accept == b.ram_accept &&
         a.eeprom_block == b.eeprom_block && a.fail_write_at == b.fail_write_at && a.fail_read_at == b.fail_read_at &&
         a.hang_read_at == b.hang_read_at && a.unplug_write_at == b.unplug_write_at && a.unplug_at == b.unplug_at &&
         a.kill_at == b.kill_at && a.stuck_at == b.stuck_at && a.stall_read == b.stall_read &&
         a.back_after == b.back_after && a.ignore_renumerate == b.ignore_renumerate && a.replaced_by == b.replaced_by &&
         a.replacement_serial == b.replacement_serial && a.swap == b.swap;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > 4096) return -1;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* c_text = text.c_str();  // as the environment hands it: up to the first zero byte

  sim::Settings expected;
  const bool valid = grammar(c_text, expected);

  sim::Settings untouched;
  untouched.boards = 3;
  untouched.serial = "UNTOUCHED";
  sim::Settings got = untouched;
  std::string error;
  const bool parsed = sim::parse_settings(c_text, got, error);
  PROPERTY(parsed == valid);
  if (parsed) {
    PROPERTY(same(got, expected));
  } else {
    PROPERTY(same(got, untouched));
    PROPERTY(!error.empty());
    // One line, and nothing a terminal would take for a control.
    for (unsigned char c : error) PROPERTY(c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F));
  }
  return 0;
}
