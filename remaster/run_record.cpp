#include "remaster/run_record.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "sernum/sernum.h"

RunRecord run_record;

std::string sha256_hex(const uint8_t* bytes, std::size_t n) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes, n, digest, &length, EVP_sha256(), nullptr) != 1) return "";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

std::string record_field(std::string_view text) {
  std::string field;
  for (char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (c == '\\') {
      field += "\\\\";
    } else if (c == '\t') {
      field += "\\t";
    } else if (c == '\n') {
      field += "\\n";
    } else if (c == '\r') {
      field += "\\r";
    } else if (b < 0x20 || b == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
      field += escaped;
    } else {
      field += c;
    }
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
      char escaped[7];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(u));
      text += escaped;
    }
  }
  return text;
}

std::string stamp_field(const ImageSeen& image) {
  if (!image.searched) return "";
  if (image.stamped_at < 0) return "none";
  char at[24];
  std::snprintf(at, sizeof at, "0x%lX", static_cast<unsigned long>(image.stamped_at));
  return at;
}

std::string image_fields(const ImageSeen& image) {
  return record_field(image.name) + "\t" + (image.size < 0 ? "" : std::to_string(image.size)) + "\t" +
         image.sha256;
}

}  // namespace

std::string record_line(const RunRecord& record, const SERNUM& serial, const std::string& utc,
                        const std::string& outcome, int status) {
  std::u16string stamped;
  const int units = serial.bLength >= 2 ? (serial.bLength - 2) / 2 : 0;
  for (int i = 0; i < units && i < 32; ++i) stamped.push_back(static_cast<char16_t>(serial.bString[i]));
  return utc + "\t" + record_field(record.port) + "\t" + (record.connected ? device_text(record.first_serial) : "") +
         "\t" + device_text(stamped) + "\t" + stamp_field(record.ram) + "\t" + stamp_field(record.eeprom) + "\t" +
         image_fields(record.ram) + "\t" + image_fields(record.eeprom) + "\t" + record_field(outcome) + "\t" +
         std::to_string(status) + "\n";
}

bool append_record(const char* path, const std::string& line, std::string& error) {
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  ssize_t n;
  do {
    n = write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  // A part of a line is worse than none, but cannot be taken back: say so.
  if (n < 0)
    error = std::strerror(errno);
  else if (static_cast<std::size_t>(n) != line.size())
    error = "only " + std::to_string(n) + " of " + std::to_string(line.size()) + " bytes written";
  if (close(fd) != 0 && error.empty()) error = std::strerror(errno);
  return error.empty();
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

std::unique_ptr<usb::Port> FirstConnectionWatch::open(const usb::GUID& id, int number) {
  std::string port;
  if (!run_record.connected) {
    std::vector<std::string> ports = bus_->device_ports(id);
    if (number >= 0 && static_cast<std::size_t>(number) < ports.size()) port = ports[static_cast<std::size_t>(number)];
  }
  std::unique_ptr<usb::Port> opened = bus_->open(id, number);
  note(opened.get(), port);
  return opened;
}

std::unique_ptr<usb::Port> FirstConnectionWatch::open_at(const usb::GUID& id, const std::string& port) {
  std::unique_ptr<usb::Port> opened = bus_->open_at(id, port);
  note(opened.get(), port);
  return opened;
}

void FirstConnectionWatch::note(const usb::Port* opened, const std::string& port) {
  if (opened == nullptr || run_record.connected) return;
  run_record.connected = true;
  run_record.port = port;
  run_record.first_serial = opened->serial_number();
}
