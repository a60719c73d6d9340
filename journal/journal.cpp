#include "journal/journal.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace station {

namespace {

std::string upper(std::string_view name) {
  std::string s(name);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The record's fields by the names of their entry's fields.
const std::unordered_map<std::string, std::size_t>& entry_fields() {
  static const std::unordered_map<std::string, std::size_t> fields = [] {
    std::unordered_map<std::string, std::size_t> by_name;
    for (std::size_t i = 0; i < record_field_count; ++i) by_name.emplace(upper(record_fields[i]), i);
    return by_name;
  }();
  return fields;
}

struct Journal {
  sd_journal* j = nullptr;
  ~Journal() {
    if (j != nullptr) sd_journal_close(j);
  }
};

int open_journal(const std::string& folder, Journal& journal) {
  const int r = folder.empty() ? sd_journal_open(&journal.j, SD_JOURNAL_LOCAL_ONLY)
                               : sd_journal_open_directory(&journal.j, folder.c_str(), 0);
  if (r < 0) return r;
  // Whole values, however long: a file name of the record may be.
  sd_journal_set_data_threshold(journal.j, 0);
  return 0;
}

// One entry's fields as a record line's, with its machine and host; false
// for one that cannot be read as one line (a field given twice).
class EntryReader {
 public:
  EntryReader() : values_(record_field_count), set_(record_field_count) {}

  bool read(sd_journal* j) {
    std::fill(set_.begin(), set_.end(), false);
    for (std::string& v : values_) v.clear();
    machine_.clear();
    host_.clear();
    const void* data;
    std::size_t length;
    int r;
    sd_journal_restart_data(j);
    while ((r = sd_journal_enumerate_data(j, &data, &length)) > 0) {
      const std::string_view field(static_cast<const char*>(data), length);
      const std::size_t equals = field.find('=');
      if (equals == std::string_view::npos) continue;
      const std::string_view name = field.substr(0, equals), value = field.substr(equals + 1);
      if (name.starts_with("VELLAMOR_")) {
        name_.assign(name.substr(9));
        const auto at = entry_fields().find(name_);
        if (at == entry_fields().end()) continue;
        if (set_[at->second]) return false;
        set_[at->second] = true;
        values_[at->second].assign(value);
      } else if (name == "_MACHINE_ID") {
        machine_.assign(value);
      } else if (name == "_HOSTNAME") {
        host_.assign(value);
      }
    }
    if (r < 0) return false;
    // The views stay valid: the values' strings only grow.
    std::vector<std::string_view>& views = fields_.all();
    views.clear();
    for (const std::string& v : values_) views.push_back(v);
    return true;
  }
  const RecordFields& fields() const { return fields_; }
  const std::string& machine() const { return machine_; }
  const std::string& host() const { return host_; }

 private:
  std::vector<std::string> values_;
  std::vector<bool> set_;
  RecordFields fields_;
  std::string name_, machine_, host_;
};

int board_matches(sd_journal* j) {
  const std::string id = std::string("MESSAGE_ID=") + board_message_id;
  int r = sd_journal_add_match(j, id.data(), id.size());
  // Only what root told the journal: any user may write an entry.
  if (r >= 0) r = sd_journal_add_match(j, "_UID=0", 0);
  return r;
}

}  // namespace

std::vector<std::string> board_entry(const RecordFields& line, const std::string& message, int priority,
                                     const std::string& port, long pid) {
  std::vector<std::string> entry{"MESSAGE=" + message, "PRIORITY=" + std::to_string(priority),
                                 std::string("MESSAGE_ID=") + board_message_id, "SYSLOG_IDENTIFIER=vellamor@" + port};
  for (std::size_t i = 0; i < record_field_count; ++i)
    if (!line.at(i).empty()) entry.push_back("VELLAMOR_" + upper(record_fields[i]) + "=" + std::string(line.at(i)));
  entry.push_back("OBJECT_PID=" + std::to_string(pid));
  return entry;
}

bool send_entry(const std::vector<std::string>& fields, std::string& error) {
  // sd_journal_sendv drops an entry without a word where the journal's
  // socket is missing, as where no journal runs: the line must then go as
  // text. The socket is the one libsystemd sends to.
  static const char socket_path[] = "/run/systemd/journal/socket";
  struct stat info;
  if (::stat(socket_path, &info) != 0 || !S_ISSOCK(info.st_mode)) {
    error = std::string("no socket ") + socket_path;
    return false;
  }
  std::vector<iovec> parts;
  for (const std::string& f : fields) parts.push_back({const_cast<char*>(f.data()), f.size()});
  const int r = sd_journal_sendv(parts.data(), static_cast<int>(parts.size()));
  if (r < 0) error = std::strerror(-r);
  return r >= 0;
}

bool output_is_journal_stream() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat info;
  if (stream == nullptr || ::fstat(1, &info) != 0) return false;
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) == stream;
}

bool read_board_entries(const std::string& folder, LineTally& tally, std::string& error) {
  EntryReader entry;
  {
    Journal journal;
    int r = open_journal(folder, journal);
    if (r >= 0) r = board_matches(journal.j);
    if (r < 0) {
      error = std::strerror(-r);
      return false;
    }
    while ((r = sd_journal_next(journal.j)) > 0) {
      if (entry.read(journal.j))
        tally.add(entry.fields(), entry.machine(), entry.host());
      else
        tally.add_unread();
    }
    if (r < 0) {
      error = std::strerror(-r);
      return false;
    }
  }
  if (tally.second_look().empty()) return true;
  // The entries of the serials the tally could not tell apart, again.
  Journal journal;
  int r = open_journal(folder, journal);
  if (r >= 0) r = board_matches(journal.j);
  for (const std::string& serial : tally.second_look()) {
    if (r < 0) break;
    const std::string match = "VELLAMOR_SERIAL=" + serial;
    r = sd_journal_add_match(journal.j, match.data(), match.size());
  }
  while (r >= 0 && (r = sd_journal_next(journal.j)) > 0)
    if (entry.read(journal.j)) tally.again(entry.fields(), entry.machine(), entry.host());
  if (r < 0) {
    error = std::strerror(-r);
    return false;
  }
  return true;
}

}  // namespace station
