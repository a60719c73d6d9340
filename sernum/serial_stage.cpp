#include "sernum/serial_stage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "console/failure.h"
#include "console/shown_text.h"
#include "sernum/number_text.h"
#include "sernum/station_file.h"
#include "timeutil/sleep.h"

namespace {

// An exclusive flock on the station file, which is only ever opened for
// reading. Released when the object goes, or at process exit; a file that
// cannot be opened is left to the reading, which reports it.
class StationLock {
 public:
  explicit StationLock(const char* path) : fd_(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~StationLock() {
    if (fd_ >= 0) close(fd_);
  }
  StationLock(const StationLock&) = delete;
  StationLock& operator=(const StationLock&) = delete;

 private:
  int fd_;
};

// Holds the caller until a serial made now would differ from `made`.
void wait_until_moved(const SERNUM& made, const char* station_text, const char* option_string, USTIMER& timer,
                      const std::function<void(unsigned)>& pause_ms) {
  double station = 1.0;
  scan_number(station_text, station);
  const unsigned longest = automatic_serial_wait_ms(station);
  for (unsigned waited = 0; waited < longest; ++waited) {
    SERNUM next = made;
    next.generate(station_text, timer, option_string);
    if (std::memcmp(&next, &made, sizeof made) != 0) return;
    if (pause_ms)
      pause_ms(1);
    else
      sleep_ms(1);
  }
}

// The record's text, one byte per unit.
std::string text_of(const SERNUM& serial) { return narrowed(units_of(serial)); }

// The serial holds what compose made of the number and the option: what
// it lacks of them is the end of "number option", and is said.
void tell_what_was_cut(const SERNUM& serial, std::string_view number, const char* option) {
  std::string asked(number);
  if (option && option[0]) (asked += ' ') += option;
  const std::size_t held = text_of(serial).size();
  if (held < asked.size())
    print_warning("the serial number is cut to %zu characters: \"%s\" is left out", held,
                  shown_text(asked.substr(held)).c_str());
}

// Each byte of the serial's text is one character of the descriptor, as
// the stored serials have always been: a text with bytes outside ASCII
// (UTF-8 from a terminal) reaches the board as other characters than were
// typed, and more of them. What the board will present, in UTF-8, is said.
void tell_what_is_presented(const SERNUM& serial) {
  const std::u16string units = units_of(serial);
  std::string presented;
  bool outside = false;
  for (char16_t u : units) {
    outside = outside || u >= 0x80;
    if (u < 0x20 || (u >= 0x7F && u < 0xA0)) {
      presented += '?';
    } else if (u < 0x80) {
      presented += static_cast<char>(u);
    } else {
      presented += static_cast<char>(0xC0 | u >> 6);
      presented += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  if (outside)
    print_warning(
        "the serial number holds bytes outside ASCII, and each is stamped as a character of its own: the board will "
        "present \"%s\", %zu characters",
        presented.c_str(), units.size());
}

constexpr char byte_order_mark[] = "\xEF\xBB\xBF";

// The product moves by one in its sixth decimal every 86.4 ms at station 1:
// a day is 86,400,000 ms, and a millionth of it.
constexpr double step_ms_at_one = 86.4;

// The smallest station number whose serial moves within the longest wait,
// rounded up to the four decimals the message gives: 86.4 / 999 is 0.08649.
constexpr double smallest_station_number = 0.0865;
static_assert(step_ms_at_one / smallest_station_number + 1 <= automatic_serial_longest_wait_ms);

// The wait for the product's text to move on, uncapped: one step and the
// clock's millisecond.
double wait_needed_ms(double station_number) { return std::ceil(step_ms_at_one / std::fabs(station_number)) + 1; }

}  // namespace

unsigned automatic_serial_wait_ms(double station_number) {
  if (!std::isfinite(station_number) || station_number == 0) return 0;
  return static_cast<unsigned>(std::fmin(wait_needed_ms(station_number), automatic_serial_longest_wait_ms));
}

bool serial_moves_within_the_wait(double station_number) {
  return std::isfinite(station_number) && station_number != 0 &&
         wait_needed_ms(station_number) <= automatic_serial_longest_wait_ms;
}

SerialOption read_serial_option(const std::string& argument, std::string& normalised, std::string& text) {
  normalised = argument;
  if (normalised.starts_with('-')) normalised[0] = '/';
  if (normalised.size() >= 5 && normalised[4] == ':') normalised[4] = '=';
  text = normalised.size() > 5 ? normalised.substr(5) : "";
  const std::string name = ascii_lower(std::string_view(normalised).substr(0, 5));
  if (name == "/ser=") return SerialOption::serial_number;
  if (name == "/opt=") return SerialOption::option_string;
  return SerialOption::unknown;
}

std::optional<double> stage_serial_number(SERNUM& serial, const SerialRequest& asked, USTIMER& timer,
                                          const char* station_path, const std::function<void(unsigned)>& pause_ms) {
  if (asked.number && asked.number[0]) {
    serial.compose(asked.number, asked.option);
    tell_what_was_cut(serial, asked.number, asked.option);
    tell_what_is_presented(serial);
    return std::nullopt;
  }

  StationLock lock(station_path);
  char station_text[station_text_size];
  if (!read_station_line(station_path, station_text)) {
    print_failure("Error: station.txt not found\n");
    std::exit(1);
  }
  trim_station_text(station_text);
  const std::string path = shown_text(station_path), line = shown_text(station_text);
  // Such a line still makes a serial, of station 1, as it always has; the
  // technician is told, and the console report stays as it was.
  double number = 1.0;
  const bool numbered = station_text[0] && scan_number(station_text, number);
  if (station_text[0] && !numbered) {
    if (std::string_view(station_text).starts_with(byte_order_mark))
      print_warning(
          "%s: the first line begins with a second byte-order mark (EF BB BF), so it is no station number; "
          "station 1 is used",
          path.c_str());
    else
      print_warning("%s: the first line \"%s\" is no station number; station 1 is used", path.c_str(), line.c_str());
  }
  // An empty line and a number whose product overflows are both no
  // station ID the serial can be made from.
  if (!station_text[0] || !serial.generate(station_text, timer, asked.option)) {
    print_failure("Error: couldn't read valid station ID from station.txt\n");
    std::exit(1);
  }
  // Nor is one whose product has no digit but 0, at any date: every board
  // would get that one serial.
  const std::string made = text_of(serial);
  const std::string product = made.substr(0, made.find(' '));
  if (product.find_first_not_of("-0.") == std::string::npos) {
    print_failure("Error: couldn't read valid station ID from station.txt\n");
    print_warning("%s: the station number \"%s\" makes the serial %s at any date: every board would get that one",
                  path.c_str(), line.c_str(), product.c_str());
    std::exit(1);
  }
  // Nor is one whose product moves on more slowly than the longest wait:
  // runs that far apart would get one serial.
  if (!serial_moves_within_the_wait(number)) {
    print_failure("Error: couldn't read valid station ID from station.txt\n");
    print_warning(
        "%s: the station number \"%s\" makes a new serial only every %.1f seconds: runs less far apart would get "
        "one serial; a station number of %.4f or more (or %.4f or less) makes a new one every second",
        path.c_str(), line.c_str(), step_ms_at_one / std::fabs(number) / 1000, smallest_station_number,
        -smallest_station_number);
    std::exit(1);
  }
  if (number < 0)
    print_warning("%s: the station number \"%s\" is below zero, and so is every serial made from it", path.c_str(),
                  line.c_str());
  tell_what_was_cut(serial, product, asked.option);
  tell_what_is_presented(serial);
  wait_until_moved(serial, station_text, asked.option, timer, pause_ms);
  return number;
}
