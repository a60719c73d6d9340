// VELLAMOR_RECORD: one tab-separated line per board, appended after the
// run, so that an unattended station keeps what each board got.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SERNUM;

// What the run saw of one image file.
struct ImageSeen {
  std::string name;         // as opened; empty when stage 3 did not reach it
  long long size = -1;      // bytes in the file; -1 when it was not read
  std::string sha256;       // of the whole file, before stamping
  bool searched = false;    // the placeholder search ran
  int32_t stamped_at = -1;  // where the serial went; -1 when not stamped
};

// The fields of a line, in their order, by the names the station, the
// batch and the journal's entries read them by. A new field goes at the
// end, so that every earlier one keeps its place.
inline constexpr std::string_view record_fields[] = {
    "time",           // UTC at the end of the run
    "port",           // of the board at the first connection
    "first_serial",   // the serial string it presented then
    "serial",         // the serial stamped
    "ram_stamp",      // where in the RAM image, or none
    "eeprom_stamp",   // where in the EEPROM image, or none
    "ram_file",       // the RAM image as opened
    "ram_size",       // its whole size
    "ram_sha256",     // and its SHA-256
    "eeprom_file",    // the same for the EEPROM image
    "eeprom_size",    // its whole size
    "eeprom_sha256",  // and its SHA-256
    "outcome",        // success, or the first failure's message
    "status",         // the exit status
    "board",          // usb, or simulated: no board was touched
    "backup",         // the file the EEPROM was kept in before the write (VELLAMOR_BACKUP), in its folder
    "stage",          // the stage the run failed in, 1 to 7, 0 before the first; empty after a success
    "station",        // the station number the serial was made from; empty for one not made from station.txt
    "operation",      // remaster; write for vellamor-board's, which stamps no EEPROM image
    "version",        // of the command that wrote the line
};
inline constexpr std::size_t record_field_count = std::size(record_fields);

// Where the field of that name stands in a line; a name not in the list
// does not compile.
consteval std::size_t record_field_at(std::string_view name) {
  for (std::size_t i = 0; i < record_field_count; ++i)
    if (record_fields[i] == name) return i;
  throw "no record field of that name";
}

// A line's fields, without its line end; a line of an older run has fewer.
std::vector<std::string_view> record_line_fields(std::string_view line);

// A record line's fields by their names; a line of an older run has
// fewer, and a field it lacks is empty.
class RecordFields {
 public:
  // A field's place, found by its name when compiled.
  struct Name {
    std::size_t index;
    consteval Name(const char* name) : index(record_field_at(name)) {}
  };

  RecordFields() = default;
  explicit RecordFields(std::vector<std::string_view> fields) : fields_(std::move(fields)) {}
  std::string_view get(Name name) const { return at(name.index); }
  std::string_view at(std::size_t i) const { return i < fields_.size() ? fields_[i] : std::string_view(); }
  std::vector<std::string_view>& all() { return fields_; }

 private:
  std::vector<std::string_view> fields_;
};

// The line, without its line end (and a carriage return another system's
// editor left), by its fields.
RecordFields fields_of_line(std::string_view line);

// Whether the line is a remaster's: a line of another operation
// (vellamor-board's write) is not; a line of a version before the field
// was, is.
bool is_remaster(const RecordFields& f);

struct RunRecord {
  const char* operation = "remaster";  // the operation field
  bool simulated = false;              // the run is on the simulated board: no board was touched
  std::string port;                    // the pinned one, else the first board's once opened; see note_port
  bool connected = false;              // a board was opened
  std::u16string first_serial;         // the string it presented then
  ImageSeen ram;
  ImageSeen eeprom;
  std::string backup;             // the name of the file the board's EEPROM was kept in; empty: none
  int stage = 0;                  // the stage under way: 1 to 7, 0 before the first
  std::optional<double> station;  // the station number stage 1 made the serial from

  // The port the line names is the first one noted: a pinned run's port,
  // known before anything is locked or opened, else the port of the first
  // board opened. An empty one notes nothing.
  void note_port(const std::string& at) {
    if (port.empty()) port = at;
  }
};

// Outside text made safe for one field of a UTF-8 line: backslash, tab,
// line feed and carriage return become \\ \t \n \r, other control bytes
// and every byte that is not part of well-formed UTF-8 \xHH, the C1
// controls and the line and paragraph separators \uHHHH.
std::string record_field(std::string_view text);

// A failure message as the outcome field shows it: without the line ends
// that open and close it and without bell characters.
std::string record_outcome(const std::string& message);

// The line, with its line feed. `serial` is the serial made in stage 1,
// shown only when stage 3 stamped it into an image; `outcome` "success" or
// the first failure.
std::string record_line(const RunRecord& record, const SERNUM& serial, const std::string& utc,
                        const std::string& outcome, int status);

// The process's one record, filled as the run goes and appended at exit,
// after every destructor: the first call registers what writes it, so call
// it before the objects it must follow are built. `serial` is the one
// stage 1 makes. Nothing is appended until record_to opens the file.
RunRecord& record_at_exit(const SERNUM& serial);
// VELLAMOR_RECORD, once the command line is accepted, before the board is
// touched: the file is opened for appending (open_record) and kept open
// for the line at exit, so that a record that cannot take it ends the run
// before it begins. False, with `error` set and nothing kept, when it
// cannot be opened; an empty path: no line, and true.
bool record_to(const std::string& path, std::string& error);

// Opens the record for appending with O_APPEND, so that lines of parallel
// runs never interleave: only a regular file, or a FIFO that a program
// reads, and the open never waits. Without `follow_links`, a symbolic link
// at the name is refused (a station that runs as root appends to a file
// another user could have linked). The descriptor, close-on-exec, or -1
// with `error` set.
int open_record(const char* path, std::string& error, bool follow_links = true);
// Writes the line in one write; false with `error` set. A part of a line
// is worse than none, but cannot be taken back: it is said.
bool write_record_line(int fd, const std::string& line, std::string& error);

// open_record, write_record_line, close.
bool append_record(const char* path, const std::string& line, std::string& error);

// A line of a record that shows a serial stamped with success.
struct StampedBefore {
  std::string time;  // the line's UTC time
  std::string port;  // the board's port at its first connection
};

// The last line of the record at `path` that shows `serial` stamped by a
// remaster that ended in success, on the simulated board or a real one as
// `simulated` says; false when there is none, no such file, or no regular
// file (a FIFO passes its lines on, and keeps none). A file that cannot be
// read: false, with `error` set.
bool find_stamped(const std::string& path, const std::u16string& serial, bool simulated, StampedBefore& found,
                  std::string& error);

// The current UTC time, ISO 8601 to the millisecond: 2026-12-22T09:30:00.125Z.
std::string utc_now_text();
