#include "boardmodel/settings.h"

#include <cstring>
#include <string_view>

#include "console/shown_text.h"

namespace sim {

namespace {

// Decimal or 0x hexadecimal, nothing else: no sign, no blanks, no suffix.
bool parse_number(std::string_view text, unsigned long maximum, unsigned long& value) {
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  unsigned long n = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    if (n > (maximum - digit) / base) return false;
    n = n * base + digit;
  }
  value = n;
  return true;
}

bool parse_flag(std::string_view text, bool& flag) {
  if (text == "0" || text == "1") {
    flag = text == "1";
    return true;
  }
  return false;
}

class Parser {
 public:
  Parser(Settings& out, std::string& error) : out_(out), error_(error) {}

  bool item(std::string_view item) {
    std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) return fail(quoted(item) + " is not KEY=VALUE");
    key_ = item.substr(0, equals);
    value_ = item.substr(equals + 1);
    if (key_ == "boards") return number(max_boards, out_.boards);
    if (key_ == "endpoints") return number(max_endpoints, out_.endpoints);
    if (key_ == "ram_accept") return number(out_.ram_accept);
    if (key_ == "eeprom_block") return number(out_.eeprom_block);
    if (key_ == "fail_write_at") return number(out_.fail_write_at);
    if (key_ == "fail_read_at") return number(out_.fail_read_at);
    if (key_ == "hang_read_at") return number(out_.hang_read_at);
    if (key_ == "unplug_write_at") return number(out_.unplug_write_at);
    if (key_ == "unplug_at") return number(out_.unplug_at);
    if (key_ == "kill_at") return number(out_.kill_at);
    if (key_ == "stuck_at") return number(out_.stuck_at, 8191);
    if (key_ == "iserial") return flag(out_.iserial);
    if (key_ == "wait") return flag(out_.wait);
    if (key_ == "stall_read") return flag(out_.stall_read);
    if (key_ == "back_after") return number(max_back_after_ms, out_.back_after);
    if (key_ == "ignore_renumerate") return number(max_ignored_renumerates, out_.ignore_renumerate);
    if (key_ == "serial") return serial(out_.serial);
    if (key_ == "replacement_serial") return serial(out_.replacement_serial);
    if (key_ == "swap") return flag(out_.swap);
    if (key_ == "replaced_by") {
      if (value_ == "finished") return out_.replaced_by = Replacement::finished, true;
      if (value_ == "maker") return out_.replaced_by = Replacement::maker, true;
      return bad_value("finished or maker");
    }
    if (key_ == "start") {
      if (value_ == "oem") return out_.start = Firmware::oem, true;
      if (value_ == "instrument") return out_.start = Firmware::instrument, true;
      return bad_value("oem or instrument");
    }
    if (key_ == "after_load") {
      if (value_ == "instrument") return out_.after_load = AfterLoad::instrument, true;
      if (value_ == "oem") return out_.after_load = AfterLoad::oem, true;
      if (value_ == "gone") return out_.after_load = AfterLoad::gone, true;
      return bad_value("instrument, oem or gone");
    }
    return fail("unknown key \"" + shown_text(key_) + "\"");
  }

 private:
  bool number(int maximum, int& field) {
    unsigned long n;
    if (!parse_number(value_, maximum, n)) return bad_range(maximum);
    field = static_cast<int>(n);
    return true;
  }

  bool number(std::optional<uint16_t>& field, unsigned long maximum = 0xFFFF) {
    unsigned long n;
    if (!parse_number(value_, maximum, n)) return bad_range(maximum);
    field = static_cast<uint16_t>(n);
    return true;
  }

  bool flag(bool& field) { return parse_flag(value_, field) || bad_value("0 or 1"); }

  bool serial(std::string& field) {
    if (value_.size() > max_serial_chars) return bad_value("at most 126 characters");
    for (char c : value_) {
      unsigned char u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7F) return bad_value("no control characters");
    }
    field = std::string(value_);
    return true;
  }

  bool bad_range(unsigned long maximum) {
    return bad_value("a number from 0 to " + std::to_string(maximum) + ", decimal or 0x hexadecimal");
  }

  bool bad_value(const std::string& expected) {
    return fail("bad value \"" + shown_text(value_) + "\" for " + std::string(key_) + " (" + expected + ")");
  }

  bool fail(const std::string& what) {
    error_ = what;
    return false;
  }

  Settings& out_;
  std::string& error_;
  std::string_view key_;
  std::string_view value_;
};

}  // namespace

bool parse_settings(const char* text, Settings& out, std::string& error) {
  Settings settings;
  Parser parser(settings, error);
  std::string_view rest = text ? text : "";
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (item.empty()) continue;
    if (!parser.item(item)) return false;
  }
  if (settings.swap && settings.boards < 2) {
    error = "swap=1 needs boards=2 or more";
    return false;
  }
  out = settings;
  return true;
}

}  // namespace sim
