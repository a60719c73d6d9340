#include "sernum/serial_stage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

}  // namespace

unsigned automatic_serial_wait_ms(double station_number) {
  constexpr double step_ms_at_one = 86.4;
  constexpr double longest_ms = 1000;
  if (!std::isfinite(station_number) || station_number == 0) return 0;
  const double step = step_ms_at_one / std::fabs(station_number);
  return static_cast<unsigned>(std::fmin(std::ceil(step) + 1, longest_ms));
}

void stage_serial_number(SERNUM& serial, const char* serial_number, const char* option_string, USTIMER& timer,
                         const char* station_path, const std::function<void(unsigned)>& pause_ms) {
  if (serial_number && serial_number[0]) {
    serial.compose(serial_number, option_string);
    return;
  }

  // The lock and the wait may hold the run: what it printed is seen first.
  std::fflush(stdout);
  StationLock lock(station_path);
  char station_text[station_text_size];
  if (!read_station_line(station_path, station_text)) {
    print_failure("Error: station.txt not found\n");
    std::exit(1);
  }
  trim_station_text(station_text);
  // Such a line still makes a serial, of station 1, as it always has; the
  // technician is told, and the console report stays as it was.
  double number;
  if (station_text[0] && !scan_number(station_text, number))
    print_warning("%s: the first line \"%s\" is no station number; station 1 is used", shown_text(station_path).c_str(),
                  shown_text(station_text).c_str());
  // An empty line and a number whose product overflows are both no
  // station ID the serial can be made from.
  if (!station_text[0] || !serial.generate(station_text, timer, option_string)) {
    print_failure("Error: couldn't read valid station ID from station.txt\n");
    std::exit(1);
  }
  wait_until_moved(serial, station_text, option_string, timer, pause_ms);
}
