#include "record/run_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "console/failure.h"
#include "sernum/sernum.h"
#include "version.h"

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`
// (shortest form, no surrogate, at most U+10FFFF), or 0.
std::size_t utf8_sequence(std::string_view text, char32_t& code) {
  const unsigned char b0 = static_cast<unsigned char>(text[0]);
  std::size_t n;
  if (b0 < 0x80) {
    code = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    code = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    code = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    code = b0 & 0x07;
  } else {
    return 0;
  }
  if (text.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return 0;
    code = code << 6 | (b & 0x3F);
  }
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

// Characters that some readers take for the end of a line: the C1
// controls (NEL among them) and the line and paragraph separators.
bool breaks_lines(char32_t code) { return (code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029; }

std::string byte_escape(unsigned byte) { return printed_text("\\x%02X", byte); }
std::string unit_escape(unsigned unit) { return printed_text("\\u%04X", unit); }

}  // namespace

std::string record_field(std::string_view text) {
  std::string field;
  while (!text.empty()) {
    char32_t code = 0;
    const std::size_t n = utf8_sequence(text, code);
    if (n == 0) {
      // Not UTF-8: the byte itself, escaped, so that the line stays UTF-8.
      field += byte_escape(static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    if (code == '\\') {
      field += "\\\\";
    } else if (code == '\t') {
      field += "\\t";
    } else if (code == '\n') {
      field += "\\n";
    } else if (code == '\r') {
      field += "\\r";
    } else if (code < 0x20 || code == 0x7F) {
      field += byte_escape(code);
    } else if (breaks_lines(code)) {
      field += unit_escape(code);
    } else {
      field.append(text.substr(0, n));
    }
    text.remove_prefix(n);
  }
  return field;
}

namespace {

// A device's string: ASCII as it is, escaped like any field, every other
// unit as \uXXXX, so the record stays ASCII whatever the board sends.
std::string device_text(const std::u16string& units) {
  std::string text;
  for (char16_t u : units) {
    if (u < 0x80) {
      text += record_field(std::string(1, static_cast<char>(u)));
    } else {
      text += unit_escape(u);
    }
  }
  return text;
}

std::string stamp_field(const ImageSeen& image) {
  if (!image.searched) return "";
  if (image.stamped_at < 0) return "none";
  return printed_text("0x%X", static_cast<unsigned>(image.stamped_at));
}

std::string size_field(const ImageSeen& image) { return image.size < 0 ? "" : std::to_string(image.size); }

// The shortest text that reads back as the number, whatever the locale:
// the station 7 of "7" and of "7.0" is one station.
std::string number_field(const std::optional<double>& number) {
  if (!number) return "";
  char text[32];
  const std::to_chars_result end = std::to_chars(text, text + sizeof text, *number);
  return std::string(text, end.ptr);
}

}  // namespace

std::string record_outcome(const std::string& message) {
  std::string text;
  for (char c : message)
    if (c != '\a') text += c;
  const std::size_t begin = text.find_first_not_of('\n');
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of('\n') + 1 - begin);
}

std::string record_line(const RunRecord& record, const SERNUM& serial, const std::string& utc,
                        const std::string& outcome, int status) {
  // The serial went into the board only where an image was stamped with it.
  const bool in_an_image = record.ram.stamped_at >= 0 || record.eeprom.stamped_at >= 0;
  const std::u16string stamped = in_an_image ? units_of(serial) : u"";
  std::array<std::string, record_field_count> fields;
  fields[record_field_at("time")] = utc;
  fields[record_field_at("port")] = record_field(record.port);
  fields[record_field_at("first_serial")] = record.connected ? device_text(record.first_serial) : "";
  fields[record_field_at("serial")] = device_text(stamped);
  fields[record_field_at("ram_stamp")] = stamp_field(record.ram);
  fields[record_field_at("eeprom_stamp")] = stamp_field(record.eeprom);
  fields[record_field_at("ram_file")] = record_field(record.ram.name);
  fields[record_field_at("ram_size")] = size_field(record.ram);
  fields[record_field_at("ram_sha256")] = record.ram.sha256;
  fields[record_field_at("eeprom_file")] = record_field(record.eeprom.name);
  fields[record_field_at("eeprom_size")] = size_field(record.eeprom);
  fields[record_field_at("eeprom_sha256")] = record.eeprom.sha256;
  fields[record_field_at("outcome")] = record_field(outcome);
  fields[record_field_at("status")] = std::to_string(status);
  fields[record_field_at("board")] = record.simulated ? "simulated" : "usb";
  fields[record_field_at("backup")] = record_field(record.backup);
  fields[record_field_at("stage")] = status == 0 ? "" : std::to_string(record.stage);
  fields[record_field_at("station")] = number_field(record.station);
  fields[record_field_at("operation")] = record.operation;
  fields[record_field_at("version")] = project_version();
  std::string line = fields[0];
  for (std::size_t i = 1; i < fields.size(); ++i) line += "\t" + fields[i];
  return line + "\n";
}

namespace {

const SERNUM* recorded_serial = nullptr;

// Never destroyed, as the line is written after every destructor; made on
// first use, which may come while other files' objects are built.
RunRecord& the_record() {
  static RunRecord& record = *new RunRecord;
  return record;
}
// The record opened by record_to, kept until the handler writes its line.
int record_fd = -1;

// Writes `line` to `fd` and closes it; false with `error` set when either
// fails.
bool write_and_close(int fd, const std::string& line, std::string& error) {
  const bool written = write_record_line(fd, line, error);
  if (close(fd) != 0 && written) error = std::strerror(errno);
  return error.empty();
}

// After standard output is flushed, so the line's outcome is the run's.
void write_record(int status, void*) {
  if (record_fd < 0) return;
  std::fflush(stdout);
  const std::string outcome = status == 0 ? "success" : record_outcome(failure_message());
  const std::string line = record_line(the_record(), *recorded_serial, utc_now_text(), outcome, status);
  std::string error;
  const bool written = write_and_close(record_fd, line, error);
  record_fd = -1;
  if (!written) print_warning("%s", setting_error("VELLAMOR_RECORD", "cannot write the record: " + error).c_str());
}

}  // namespace

RunRecord& record_at_exit(const SERNUM& serial) {
  if (recorded_serial != nullptr) return the_record();
  recorded_serial = &serial;
  on_exit(write_record, nullptr);
  return the_record();
}

bool record_to(const std::string& path, std::string& error) {
  if (path.empty()) return true;
  const int fd = open_record(path.c_str(), error);
  if (fd < 0) return false;
  if (record_fd >= 0) close(record_fd);
  record_fd = fd;
  return true;
}

int open_record(const char* path, std::string& error, bool follow_links) {
  // Without waiting: a FIFO that nobody reads must not hold the run.
  const int fd = open(
      path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW), 0644);
  if (fd < 0) {
    error = errno == ENXIO                    ? "a FIFO that no program reads"
            : errno == ELOOP && !follow_links ? "a symbolic link"
                                              : std::strerror(errno);
    return -1;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode))) {
    error = "not a regular file";
    close(fd);
    return -1;
  }
  // A reader is there: the line may wait for it to read.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool write_record_line(int fd, const std::string& line, std::string& error) {
  ssize_t n;
  do {
    n = write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0)
    error = std::strerror(errno);
  else if (static_cast<std::size_t>(n) != line.size())
    error = "only " + std::to_string(n) + " of " + std::to_string(line.size()) + " bytes written";
  return error.empty();
}

bool append_record(const char* path, const std::string& line, std::string& error) {
  const int fd = open_record(path, error);
  if (fd < 0) return false;
  return write_and_close(fd, line, error);
}

std::vector<std::string_view> record_line_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t tab; (tab = line.find('\t')) != std::string_view::npos; line.remove_prefix(tab + 1))
    fields.push_back(line.substr(0, tab));
  fields.push_back(line);
  return fields;
}

RecordFields fields_of_line(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return RecordFields(record_line_fields(line));
}

bool is_remaster(const RecordFields& f) {
  const std::string_view operation = f.get("operation");
  return operation.empty() || operation == "remaster";
}

bool find_stamped(const std::string& path, const std::u16string& serial, bool simulated, StampedBefore& found,
                  std::string& error) {
  // Without waiting: a FIFO is opened, seen to be one, and left.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) error = std::strerror(errno);
    return false;
  }
  // Only a file keeps its lines: a FIFO passes them on to a program.
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return false;
  }
  std::FILE* file = fdopen(fd, "r");
  if (file == nullptr) {
    error = std::strerror(errno);
    close(fd);
    return false;
  }
  const std::string stamped = device_text(serial);
  bool any = false;
  char* text = nullptr;
  std::size_t size = 0;
  for (ssize_t n; (n = getline(&text, &size, file)) >= 0;) {
    // A line another system's editor ended with CR LF reads as its line.
    const RecordFields f = fields_of_line(std::string_view(text, static_cast<std::size_t>(n)));
    if (f.get("status") != "0" || f.get("outcome") != "success" || f.get("serial") != stamped) continue;
    // A line of a run before the board field was written is a real board's.
    if ((f.get("board") == "simulated") != simulated) continue;
    // Nor is a line of another operation a remaster's: vellamor-board's
    // write stamps the serial the board presents into its RAM image alone.
    if (!is_remaster(f)) continue;
    found = {std::string(f.get("time")), std::string(f.get("port"))};
    any = true;
  }
  if (std::ferror(file)) error = std::strerror(errno);
  std::free(text);
  std::fclose(file);
  return any;
}

std::string utc_now_text() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm t{};
  gmtime_r(&now.tv_sec, &t);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, now.tv_nsec / 1000000L);
  return text;
}
