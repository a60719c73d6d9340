// The view of a station's record or of a line's board entries: the last
// result of each port, and for each station its runs, yield and serials,
// its boards per hour and its failures by stage. The counts are gathered
// here, apart from how they are shown (view_text.h), so that another
// view can be made from the same counts.
//
// Memory grows with the stations, machines, ports, hours and stages, not
// with the lines: a serial stamped on two boards is found by a filter of
// fixed size, and only the serials it cannot tell apart are looked at
// again, in a second pass over the lines that hold them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "childruns/run_result.h"

namespace station {

// A station: its number on one machine (a record's lines have none).
struct StationRow {
  std::string station;  // "-" for lines without a number
  std::string machine;  // the journal's machine ID; empty in a record
  std::string host;     // its host name
  std::string label;    // the host name, with the machine ID's first 8 digits where hosts share it
  long runs = 0;        // on real boards, remasters only
  long remastered = 0;
  long failed = 0;
  std::string first_serial;  // the lowest and highest serial stamped
  std::string last_serial;
  long last_hour_runs = 0;  // in the hour up to the line's latest run (LineCounts::latest)
  long last_hour_remastered = 0;
  bool low_yield = false;  // its last hour's yield is below the threshold (mark_low_yield)
};

struct PortRow {
  std::size_t station;  // index into LineCounts::stations, of the port's last line
  std::string port, time, serial, result;
  bool failed = false;  // the run failed, a remaster or another operation
};

struct HourRow {
  std::size_t station;
  std::string hour;  // 2026-12-22T09
  long remastered = 0;
  long failed = 0;
};

struct StageRow {
  std::size_t station;
  std::string stage;  // the record's stage field, ? where a line has none
  std::string name;   // "EEPROM write", "unknown"
  long failed = 0;
};

// The runs of one pair of images (their SHA-256) at a station.
struct ImageRow {
  std::size_t station;
  std::string ram_sha256, eeprom_sha256;  // "-" where the run read no image
  std::string ram_file, eeprom_file;      // as the pair's last run opened them
  long runs = 0;
  long remastered = 0;
  long failed = 0;
};

struct LineCounts {
  bool from_journal = false;
  std::vector<StationRow> stations;  // in order; those without runs too (a port's last line may be theirs)
  std::vector<PortRow> last;         // in order of station (journal) and port
  std::vector<HourRow> hours;
  std::vector<StageRow> stages;
  std::vector<ImageRow> images;  // in order of station, then of first run
  std::string latest;            // the time of the line's latest run; its last hour is the hour up to it
  double yield_threshold = -1;   // in percent; below 0: none (mark_low_yield)
  // The warnings, each a line without the program's name.
  std::vector<std::string> twice;     // a serial stamped on more than one board
  std::vector<std::string> machines;  // a station number on more than one machine
  std::vector<std::string> low;       // a station's yield in the last hour below the threshold
  long dry_runs = 0;                  // lines of the simulated board, left out of the counts
  long other_lines = 0;               // lines of vellamor-board, left out of the counts
  long unread = 0;                    // board entries that cannot be read, left out
};

class LineTally {
 public:
  explicit LineTally(bool from_journal);
  ~LineTally();
  LineTally(const LineTally&) = delete;
  LineTally& operator=(const LineTally&) = delete;

  // One line, in the order the lines were written; of the journal, with
  // the machine ID and host name of the machine whose journal took it.
  void add(const RecordFields& f, std::string_view machine = {}, std::string_view host = {});
  void add_unread() { ++unread_; }

  // The serials that may be stamped on more than one board: the lines
  // that hold them must be given again, in the same order, to again().
  const std::set<std::string>& second_look() const { return candidates_; }
  void again(const RecordFields& f, std::string_view machine = {}, std::string_view host = {});

  LineCounts counts() const;

 private:
  struct Station;
  std::size_t station_of(std::string_view st, std::string_view machine, std::string_view host);
  // A success that counts for the serials: a remaster on a real board,
  // not the board run again with the serial it had.
  static bool stamps_a_board(const RecordFields& f);
  void count_image(std::size_t station, const RecordFields& f, bool remastered);
  void count_minute(std::size_t station, std::string_view time, bool remastered);

  bool journal_;
  std::vector<StationRow> stations_;
  std::unordered_map<std::string, std::size_t> station_index_;
  std::vector<double> low_, high_;
  std::map<std::string, std::size_t> port_index_;
  std::vector<PortRow> last_;
  std::unordered_map<std::string, std::size_t> hour_index_;
  std::vector<HourRow> hours_;
  std::unordered_map<std::string, std::size_t> stage_index_;
  std::vector<StageRow> stages_;
  std::unordered_map<std::string, std::size_t> image_index_;
  std::vector<ImageRow> images_;
  // Each station's runs by the minute, the line's last hour only.
  struct Minute {
    long long minute;
    long runs, remastered;
  };
  std::vector<std::vector<Minute>> recent_;
  long long latest_minute_ = -1;
  std::string latest_;
  // Station numbers by the machines that used them, in first use.
  std::map<std::string, std::vector<std::string>> used_by_;
  std::vector<std::string> station_numbers_;
  std::set<std::pair<std::string, std::string>> on_machine_;
  std::map<std::string, std::string> host_of_;
  std::map<std::string, int> machines_of_host_;
  long dry_ = 0, other_ = 0, unread_ = 0;
  // The filter of serials stamped, and what a second look found.
  std::unique_ptr<uint64_t, void (*)(void*)> filter_;
  std::set<std::string> candidates_;
  std::map<std::string, std::pair<int, std::string>> boards_;  // serial: boards, where
  std::vector<std::string> twice_;
  std::string key_;  // reused for lookups
};

// Marks each station whose yield in the last hour is below `percent`,
// with a warning for each.
void mark_low_yield(LineCounts& counts, double percent);

// The stage's name by its number, as the record's stage field gives it.
std::string stage_name(std::string_view stage);

// Seconds since 1970 of a record's UTC time (2026-12-22T09:30:00.125Z, or
// as far as its minutes or hours); false when it is none.
bool utc_seconds(std::string_view time, long long& seconds);

// "50.0": a yield in percent, as every view shows it.
std::string yield_text(long remastered, long runs);
// A station in a warning's words: "station 7", with "on HOST (machine ID
// 12345678)" in a line's view.
std::string station_words(const LineCounts& counts, std::size_t station);

}  // namespace station
