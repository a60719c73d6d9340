#include "lineview/view_text.h"

#include <string>

#include "console/failure.h"

namespace station {

namespace {

class Printer {
 public:
  Printer(const LineCounts& c, bool tsv, std::FILE* out) : c_(c), tsv_(tsv), out_(out) {}

  void heading(const char* columns, const std::string& text) const {
    if (tsv_) {
      std::fprintf(out_, "view\tstation\thost\tmachine_id\t%s\n", columns);
      return;
    }
    const std::string head =
        c_.from_journal ? printed_text("%-9s %-20s ", "STATION", "MACHINE") : printed_text("%-9s ", "STATION");
    std::fprintf(out_, "%s%s\n", head.c_str(), text.c_str());
  }

  void row(const char* view, std::size_t station, const std::string& cells, const std::string& text) const {
    const StationRow& s = c_.stations[station];
    if (tsv_)
      std::fprintf(out_, "%s\t%s\t%s\t%s\t%s\n", view, s.station.c_str(), s.host.c_str(), s.machine.c_str(),
                   cells.c_str());
    else if (c_.from_journal)
      std::fprintf(out_, "%-9s %-20s %s\n", s.station.c_str(), s.label.c_str(), text.c_str());
    else
      std::fprintf(out_, "%-9s %s\n", s.station.c_str(), text.c_str());
  }

 private:
  const LineCounts& c_;
  bool tsv_;
  std::FILE* out_;
};

}  // namespace

void print_view(const LineCounts& c, bool tsv, std::FILE* out) {
  const Printer p(c, tsv, out);
  // The last result of each port, as results has always shown it.
  const std::string last_heading = printed_text("%-12s %-24s %-20s %s", "PORT", "TIME (UTC)", "SERIAL", "RESULT");
  if (tsv || c.from_journal)
    p.heading("port\ttime\tserial\tresult", last_heading);
  else
    std::fprintf(out, "%s\n", last_heading.c_str());
  for (const PortRow& r : c.last) {
    const std::string text =
        printed_text("%-12s %-24s %-20s %s", r.port.c_str(), r.time.c_str(), r.serial.c_str(), r.result.c_str());
    if (tsv || c.from_journal)
      p.row("last", r.station, r.port + "\t" + r.time + "\t" + r.serial + "\t" + r.result, text);
    else
      std::fprintf(out, "%s\n", text.c_str());
  }

  std::fprintf(out, "\n");
  p.heading(
      "runs\tremastered\tfailed\tyield\tfirst_serial\tlast_serial\tlast_hour_runs\tlast_hour_remastered\tlow_yield",
      printed_text("%5s %10s %6s %6s  %s", "RUNS", "REMASTERED", "FAILED", "YIELD", "SERIALS"));
  for (std::size_t i = 0; i < c.stations.size(); ++i) {
    const StationRow& s = c.stations[i];
    if (s.runs == 0) continue;
    const std::string yield = yield_text(s.remastered, s.runs);
    const std::string serials = s.first_serial.empty() ? "-" : s.first_serial + " to " + s.last_serial;
    p.row("station", i,
          std::to_string(s.runs) + "\t" + std::to_string(s.remastered) + "\t" + std::to_string(s.failed) + "\t" +
              yield + "\t" + s.first_serial + "\t" + s.last_serial + "\t" + std::to_string(s.last_hour_runs) + "\t" +
              std::to_string(s.last_hour_remastered) + "\t" + low_yield_cell(c, s),
          printed_text("%5ld %10ld %6ld %5s%%  %s", s.runs, s.remastered, s.failed, yield.c_str(), serials.c_str()));
  }

  std::fprintf(out, "\n");
  p.heading("hour\tremastered\tfailed", printed_text("%-14s %10s %6s", "HOUR (UTC)", "REMASTERED", "FAILED"));
  for (const HourRow& h : c.hours)
    p.row("hour", h.station, h.hour + "\t" + std::to_string(h.remastered) + "\t" + std::to_string(h.failed),
          printed_text("%-14s %10ld %6ld", h.hour.c_str(), h.remastered, h.failed));

  std::fprintf(out, "\n");
  p.heading("stage\tstage_name\tfailed", printed_text("%-20s %6s", "STAGE", "FAILED"));
  for (const StageRow& g : c.stages)
    p.row("stage", g.station, g.stage + "\t" + g.name + "\t" + std::to_string(g.failed),
          printed_text("%-20s %6ld", (g.stage + " " + g.name).c_str(), g.failed));

  // The pairs of images each station ran, by their SHA-256; the text view
  // shows their first 12 digits.
  std::fprintf(out, "\n");
  p.heading("ram_sha256\teeprom_sha256\tram_file\teeprom_file\truns\tremastered\tfailed\tyield",
            printed_text("%-12s %-12s %5s %10s %6s %6s  %s", "RAM SHA-256", "EEPROM", "RUNS", "REMASTERED", "FAILED",
                         "YIELD", "FILES"));
  for (const ImageRow& g : c.images) {
    const std::string yield = yield_text(g.remastered, g.runs);
    p.row("image", g.station,
          g.ram_sha256 + "\t" + g.eeprom_sha256 + "\t" + g.ram_file + "\t" + g.eeprom_file + "\t" +
              std::to_string(g.runs) + "\t" + std::to_string(g.remastered) + "\t" + std::to_string(g.failed) + "\t" +
              yield,
          printed_text("%-12s %-12s %5ld %10ld %6ld %5s%%  %s, %s", g.ram_sha256.substr(0, 12).c_str(),
                       g.eeprom_sha256.substr(0, 12).c_str(), g.runs, g.remastered, g.failed, yield.c_str(),
                       g.ram_file.c_str(), g.eeprom_file.c_str()));
  }
}

std::string low_yield_cell(const LineCounts& c, const StationRow& s) {
  if (c.yield_threshold < 0 || s.last_hour_runs == 0) return "";
  return s.low_yield ? "yes" : "no";
}

void print_view_notes(const LineCounts& c, const char* program, std::FILE* err) {
  if (c.unread > 0)
    std::fprintf(err, "%s: %ld board entr%s that cannot be read, left out\n", program, c.unread,
                 c.unread == 1 ? "y" : "ies");
  for (const std::string& w : c.twice) std::fprintf(err, "%s: warning: %s\n", program, w.c_str());
  for (const std::string& w : c.machines) std::fprintf(err, "%s: warning: %s\n", program, w.c_str());
  for (const std::string& w : c.low) std::fprintf(err, "%s: warning: %s\n", program, w.c_str());
  if (c.dry_runs > 0)
    std::fprintf(err, "%s: %ld run%s on the simulated board, which remastered no board, left out of the counts\n",
                 program, c.dry_runs, c.dry_runs == 1 ? "" : "s");
  if (c.other_lines > 0)
    std::fprintf(err, "%s: %ld line%s of vellamor-board, which remastered no board, left out of the counts\n", program,
                 c.other_lines, c.other_lines == 1 ? "" : "s");
}

}  // namespace station
