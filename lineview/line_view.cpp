#include "lineview/line_view.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <numeric>

#include "console/shown_text.h"
#include "stages/sequence.h"

namespace station {

namespace {

// The numeric prefix of a text, as awk reads a number: 0 where there is none.
double number_of(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  const std::size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  bool digits = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, digits = true;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, digits = true;
  }
  if (!digits) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t e = i + 1;
    if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
    if (e < text.size() && text[e] >= '0' && text[e] <= '9') {
      while (e < text.size() && text[e] >= '0' && text[e] <= '9') ++e;
      i = e;
    }
  }
  return std::strtod(std::string(text.substr(start, i - start)).c_str(), nullptr);
}

// Ports in the order of their numbers: 1-2 before 1-10; "-" first.
std::string port_order(const std::string& port) {
  if (port == "-") return "";
  std::string out;
  for (std::size_t i = 0; i < port.size();) {
    if (port[i] < '0' || port[i] > '9') {
      out += port[i++];
      continue;
    }
    std::size_t end = i;
    while (end < port.size() && port[end] >= '0' && port[end] <= '9') ++end;
    std::string digits = port.substr(i, end - i);
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    out += digits;
    i = end;
  }
  return out;
}

std::string right3(const std::string& stage) {
  return stage.size() >= 3 ? stage : std::string(3 - stage.size(), ' ') + stage;
}

// Shown as a value of the view: control bytes, which could end its line
// or move the terminal, become '?'.
std::string value(std::string_view text) { return shown_utf8_text(text); }

// The filter of serials stamped: 2^26 bits, six of them a serial, about
// one serial in 70,000 looked at again among two million.
constexpr std::size_t filter_words = (std::size_t{1} << 26) / 64;
constexpr int filter_hashes = 6;

uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// The number of `n` digits at `at`, or -1.
int digits_at(std::string_view text, std::size_t at, std::size_t n) {
  if (text.size() < at + n) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

// The hour a line's last-hour counts span, in minutes.
constexpr long long hour_minutes = 60;

}  // namespace

bool utc_seconds(std::string_view t, long long& seconds) {
  const int y = digits_at(t, 0, 4), mo = digits_at(t, 5, 2), d = digits_at(t, 8, 2), h = digits_at(t, 11, 2);
  if (y < 0 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || t[4] != '-' || t[7] != '-' || t[10] != 'T')
    return false;
  int mi = 0, se = 0;
  if (t.size() > 13 && t[13] == ':') {
    mi = digits_at(t, 14, 2);
    if (mi < 0 || mi > 59) return false;
    if (t.size() > 16 && t[16] == ':') {
      se = digits_at(t, 17, 2);
      if (se < 0 || se > 60) return false;
    }
  }
  // A day past the month's end, or a leap second, counts on into the
  // next, as the seconds since 1970 are counted.
  std::tm utc{};
  utc.tm_year = y - 1900;
  utc.tm_mon = mo - 1;
  utc.tm_mday = d;
  utc.tm_hour = h;
  utc.tm_min = mi;
  utc.tm_sec = se;
  seconds = static_cast<long long>(::timegm(&utc));
  return true;
}

std::string yield_text(long remastered, long runs) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f",
                runs > 0 ? 100.0 * static_cast<double>(remastered) / static_cast<double>(runs) : 0.0);
  return text;
}

std::string station_words(const LineCounts& c, std::size_t station) {
  const StationRow& s = c.stations[station];
  std::string words = "station " + s.station;
  if (c.from_journal) words += " on " + or_dash(s.host) + " (machine ID " + s.machine.substr(0, 8) + ")";
  return words;
}

void mark_low_yield(LineCounts& c, double percent) {
  c.yield_threshold = percent;
  for (std::size_t i = 0; i < c.stations.size(); ++i) {
    StationRow& s = c.stations[i];
    if (s.last_hour_runs == 0) continue;
    const double yield = 100.0 * static_cast<double>(s.last_hour_remastered) / static_cast<double>(s.last_hour_runs);
    if (yield >= percent) continue;
    s.low_yield = true;
    char threshold[32];
    std::snprintf(threshold, sizeof threshold, "%g", percent);
    c.low.push_back(station_words(c, i) + ": yield " + yield_text(s.last_hour_remastered, s.last_hour_runs) +
                    "% in the last hour (" + std::to_string(s.last_hour_remastered) + " of " +
                    std::to_string(s.last_hour_runs) + " runs up to " + c.latest + "), below the threshold of " +
                    threshold + "%");
  }
}

std::string stage_name(std::string_view stage) {
  if (stage.empty() || stage.size() > 3 ||
      !std::all_of(stage.begin(), stage.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return "unknown";
  const std::size_t n = static_cast<std::size_t>(std::atoi(std::string(stage).c_str()));
  return n < std::size(stage_names) ? std::string(stage_names[n]) : "unknown";
}

LineTally::LineTally(bool from_journal) : journal_(from_journal), filter_(nullptr, std::free) {}

LineTally::~LineTally() = default;

std::size_t LineTally::station_of(std::string_view st, std::string_view machine, std::string_view host) {
  key_.assign(st);
  key_ += '\x1c';
  key_ += machine;
  const auto found = station_index_.find(key_);
  if (found != station_index_.end()) return found->second;
  StationRow row;
  row.station = std::string(st);
  row.machine = std::string(machine);
  row.host = std::string(host);
  stations_.push_back(std::move(row));
  low_.push_back(0);
  high_.push_back(0);
  recent_.emplace_back();
  station_index_.emplace(key_, stations_.size() - 1);
  return stations_.size() - 1;
}

bool LineTally::stamps_a_board(const RecordFields& f) {
  return f.get("status") == "0" && !f.get("serial").empty() && f.get("first_serial") != f.get("serial");
}

void LineTally::add(const RecordFields& f, std::string_view machine_id, std::string_view host_name) {
  const std::string st = value(or_dash(f.get("station")));
  const std::string machine = value(machine_id), host = value(host_name);
  const std::size_t s = station_of(st, machine, host);
  if (!machine.empty()) {
    if (host_of_.emplace(machine, host).second) ++machines_of_host_[host];
    if (st != "-" && on_machine_.emplace(st, machine).second) {
      std::vector<std::string>& used = used_by_[st];
      if (used.empty()) station_numbers_.push_back(st);
      used.push_back(or_dash(host) + " (machine ID " + machine + ")");
    }
  }
  const std::string port = value(or_dash(f.get("port")));
  key_ = journal_ ? std::to_string(s) + '\x1c' + port : port;
  auto [at, made] = port_index_.emplace(key_, last_.size());
  if (made) last_.push_back({});
  PortRow& last = last_[at->second];
  last.station = s;
  last.port = port;
  last.time = value(or_dash(f.get("time")));
  last.serial = value(or_dash(f.get("serial")));
  last.result = value(result_text(f));
  const Outcome outcome = outcome_of(f);
  last.failed = outcome == Outcome::failed || (outcome == Outcome::no_remaster && f.get("status") != "0");
  // A write of vellamor-board's, and a dry run, remastered no board.
  if (outcome == Outcome::no_remaster) {
    ++other_;
    return;
  }
  if (f.get("board") == "simulated") {
    ++dry_;
    return;
  }
  const std::string hour = value(f.get("time").substr(0, 13));
  key_ = std::to_string(s) + '\x1c' + hour;
  auto [h, new_hour] = hour_index_.emplace(key_, hours_.size());
  if (new_hour) hours_.push_back({s, hour});
  StationRow& station = stations_[s];
  ++station.runs;
  const bool remastered = f.get("status") == "0";
  count_image(s, f, remastered);
  count_minute(s, f.get("time"), remastered);
  if (remastered) {
    ++station.remastered;
    ++hours_[h->second].remastered;
    const std::string_view serial = f.get("serial");
    if (serial.empty()) return;
    const double v = number_of(serial);
    if (station.first_serial.empty() || v < low_[s]) station.first_serial = value(serial), low_[s] = v;
    if (station.last_serial.empty() || v > high_[s]) station.last_serial = value(serial), high_[s] = v;
    if (!stamps_a_board(f)) return;
    if (!filter_) filter_.reset(static_cast<uint64_t*>(std::calloc(filter_words, sizeof(uint64_t))));
    if (!filter_) {
      candidates_.emplace(serial);
      return;
    }
    const uint64_t a = mix(std::hash<std::string_view>{}(serial)), b = mix(a) | 1;
    bool seen = true;
    for (int i = 0; i < filter_hashes; ++i) {
      const uint64_t bit = (a + static_cast<uint64_t>(i) * b) % (filter_words * 64);
      uint64_t& word = filter_.get()[bit / 64];
      if ((word & (uint64_t{1} << (bit % 64))) == 0) seen = false;
      word |= uint64_t{1} << (bit % 64);
    }
    if (seen) candidates_.emplace(serial);
  } else {
    ++station.failed;
    ++hours_[h->second].failed;
    const std::string stage = f.get("stage").empty() ? "?" : value(f.get("stage"));
    key_ = std::to_string(s) + '\x1c' + stage;
    auto [g, new_stage] = stage_index_.emplace(key_, stages_.size());
    if (new_stage) stages_.push_back({s, stage, stage_name(stage)});
    ++stages_[g->second].failed;
  }
}

void LineTally::count_image(std::size_t s, const RecordFields& f, bool remastered) {
  const std::string ram = value(or_dash(f.get("ram_sha256"))), eeprom = value(or_dash(f.get("eeprom_sha256")));
  key_ = std::to_string(s) + '\x1c' + ram + '\x1c' + eeprom;
  auto [at, made] = image_index_.emplace(key_, images_.size());
  if (made) images_.push_back({s, ram, eeprom, {}, {}});
  ImageRow& image = images_[at->second];
  image.ram_file = value(or_dash(f.get("ram_file")));
  image.eeprom_file = value(or_dash(f.get("eeprom_file")));
  ++image.runs;
  ++(remastered ? image.remastered : image.failed);
}

void LineTally::count_minute(std::size_t s, std::string_view time, bool remastered) {
  long long seconds;
  if (!utc_seconds(time, seconds)) return;
  const long long minute = seconds / 60;
  if (minute > latest_minute_) {
    latest_minute_ = minute;
    latest_ = value(time);
  }
  if (minute <= latest_minute_ - hour_minutes) return;
  // Only the line's last hour is kept, a minute once: at most 120 minutes a station.
  std::vector<Minute>& minutes = recent_[s];
  auto at = std::find_if(minutes.rbegin(), minutes.rend(), [&](const Minute& m) { return m.minute == minute; });
  if (at == minutes.rend()) {
    if (minutes.size() >= 2 * hour_minutes)
      std::erase_if(minutes, [&](const Minute& m) { return m.minute <= latest_minute_ - hour_minutes; });
    minutes.push_back({minute, 0, 0});
    at = minutes.rbegin();
  }
  ++at->runs;
  if (remastered) ++at->remastered;
}

void LineTally::again(const RecordFields& f, std::string_view machine, std::string_view host) {
  if (outcome_of(f) == Outcome::no_remaster || f.get("board") == "simulated" || !stamps_a_board(f)) return;
  const std::string serial(f.get("serial"));
  if (candidates_.count(serial) == 0) return;
  auto& [boards, where] = boards_[serial];
  where += "; ";
  if (journal_)
    where += "station " + value(or_dash(f.get("station"))) + " on " + value(or_dash(host)) + " (machine ID " +
             value(machine.substr(0, 8)) + "), ";
  where += "port " + value(or_dash(f.get("port"))) + " at " + value(or_dash(f.get("time")));
  if (++boards == 2) twice_.push_back(serial);
}

LineCounts LineTally::counts() const {
  LineCounts c;
  c.from_journal = journal_;
  // Stations by number, "-" last, then by host and machine.
  std::vector<std::size_t> order(stations_.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const StationRow &x = stations_[a], &y = stations_[b];
    const bool dash_x = x.station == "-", dash_y = y.station == "-";
    if (dash_x != dash_y) return dash_y;
    const double vx = dash_x ? 0 : number_of(x.station), vy = dash_y ? 0 : number_of(y.station);
    if (vx != vy) return vx < vy;
    const std::string &hx = host_of_.count(x.machine) ? host_of_.at(x.machine) : x.host,
                      &hy = host_of_.count(y.machine) ? host_of_.at(y.machine) : y.host;
    if (hx != hy) return hx < hy;
    return x.machine < y.machine;
  });
  std::vector<std::size_t> rank(stations_.size());
  for (std::size_t i = 0; i < order.size(); ++i) rank[order[i]] = i;
  for (std::size_t i : order) {
    StationRow row = stations_[i];
    if (!row.machine.empty()) {
      row.host = host_of_.at(row.machine);
      const bool shared = machines_of_host_.at(row.host) > 1;
      row.label = or_dash(row.host) + (shared ? "/" + row.machine.substr(0, 8) : "");
    }
    for (const Minute& m : recent_[i]) {
      if (m.minute <= latest_minute_ - hour_minutes) continue;
      row.last_hour_runs += m.runs;
      row.last_hour_remastered += m.remastered;
    }
    c.stations.push_back(std::move(row));
  }
  c.latest = latest_;
  for (const PortRow& p : last_) c.last.push_back({rank[p.station], p.port, p.time, p.serial, p.result, p.failed});
  std::stable_sort(c.last.begin(), c.last.end(), [&](const PortRow& a, const PortRow& b) {
    if (journal_ && a.station != b.station) return a.station < b.station;
    return port_order(a.port) < port_order(b.port);
  });
  for (const HourRow& h : hours_) c.hours.push_back({rank[h.station], h.hour, h.remastered, h.failed});
  std::stable_sort(c.hours.begin(), c.hours.end(), [](const HourRow& a, const HourRow& b) {
    return a.station != b.station ? a.station < b.station : a.hour < b.hour;
  });
  for (const StageRow& g : stages_) c.stages.push_back({rank[g.station], g.stage, g.name, g.failed});
  std::stable_sort(c.stages.begin(), c.stages.end(), [](const StageRow& a, const StageRow& b) {
    return a.station != b.station ? a.station < b.station : right3(a.stage) < right3(b.stage);
  });
  for (const ImageRow& g : images_) {
    c.images.push_back(g);
    c.images.back().station = rank[g.station];
  }
  std::stable_sort(c.images.begin(), c.images.end(),
                   [](const ImageRow& a, const ImageRow& b) { return a.station < b.station; });
  for (const std::string& serial : twice_) {
    const auto& [boards, where] = boards_.at(serial);
    c.twice.push_back("serial " + value(serial) + " is stamped on " + std::to_string(boards) +
                      " boards: " + where.substr(2));
  }
  for (const std::string& st : station_numbers_) {
    const std::vector<std::string>& used = used_by_.at(st);
    if (used.size() < 2) continue;
    std::string list;
    for (const std::string& u : used) list += (list.empty() ? "" : ", ") + u;
    c.machines.push_back("station number " + st + " is used by " + std::to_string(used.size()) +
                         " machines, whose automatic serials may collide: " + list);
  }
  c.dry_runs = dry_;
  c.other_lines = other_;
  c.unread = unread_;
  return c;
}

}  // namespace station
