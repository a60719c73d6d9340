#include "linepage/view_page.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <vector>

#include "lineview/view_text.h"

namespace station {

namespace {

// One style for the page, on screen and on paper. The two colours of a
// run differ in lightness as much as in hue, so that they stay apart in
// grey; a failure's bars are hatched besides.
constexpr char style[] = R"(
:root{--ok:#1d4e89;--failed:#f2a03d;--failed-line:#9a5a00;--ink:#1b1b1b;--muted:#555;--rule:#d4d4d4;--warn:#7a4b00;--warn-bg:#fff3d1;--low:#a1260d}
*{box-sizing:border-box}
body{font:15px/1.45 "DejaVu Sans",system-ui,sans-serif;color:var(--ink);background:#fff;margin:0 auto;max-width:1240px;padding:12px 28px 40px}
h1{font-size:1.55em;margin:.3em 0 .1em}
h2{font-size:1.2em;margin:1.8em 0 .5em;padding-bottom:.15em;border-bottom:2px solid var(--rule)}
p{margin:.35em 0}
.made{color:var(--muted)}
.summary{font-size:1.1em}
.summary b{font-variant-numeric:tabular-nums}
.warnings{background:var(--warn-bg);border-left:6px solid var(--warn);padding:.5em 1em;margin:1em 0}
.warnings h2{border:0;margin:.2em 0;color:var(--warn)}
.warnings ul{margin:.3em 0;padding-left:1.2em}
.warnings li{margin:.25em 0;overflow-wrap:anywhere}
.notes{color:var(--muted);margin:.4em 0 0;padding-left:1.2em}
.legend{display:flex;gap:1.6em;margin:.3em 0;color:var(--muted)}
.legend span{display:inline-flex;align-items:center;gap:.4em}
.swatch{display:inline-block;width:1.1em;height:1.1em;border:1px solid #444;vertical-align:middle}
.swatch.ok{background:var(--ok)}
.swatch.failed{background:repeating-linear-gradient(45deg,var(--failed) 0 4px,var(--failed-line) 4px 6px)}
svg.chart{display:block;width:100%;height:auto;max-width:1180px;margin:.4em 0}
svg.chart text{font-size:12px;fill:var(--ink)}
svg.chart text.axis{fill:var(--muted);font-size:11px}
svg.chart text.stage{font-size:12px}
svg.chart text.day{fill:var(--ink);font-weight:bold}
svg.chart .ok{fill:var(--ok)}
svg.chart .failed{fill:url(#failed-hatch);stroke:var(--failed-line);stroke-width:.5}
svg.chart .base{stroke:var(--rule);stroke-width:1}
svg.chart .tick{stroke:var(--rule);stroke-width:1}
svg.chart .threshold{stroke:var(--low);stroke-width:1.5;stroke-dasharray:5 3}
svg.chart text.low{fill:var(--low);font-weight:bold}
table{border-collapse:collapse;font-variant-numeric:tabular-nums;margin:.5em 0 1em}
caption{text-align:left;font-weight:bold;padding:.2em 0}
th,td{padding:3px 10px;border-bottom:1px solid #e4e4e4;text-align:left;vertical-align:top}
th{background:#f2f2f2;font-weight:600}
td.n,th.n{text-align:right}
td:first-child,td.time,td.age{white-space:nowrap}
td.hash{font-family:"DejaVu Sans Mono",monospace;font-size:.8em;word-break:break-all;min-width:17ch;max-width:17ch}
td.text{overflow-wrap:break-word;max-width:24em}
tr.failed td.result{color:var(--low)}
tr.stale td.age,td.low,.mark{color:var(--low);font-weight:bold}
details{margin:.3em 0 1em}
summary{cursor:pointer;color:var(--muted)}
footer{margin-top:2.5em;color:var(--muted);border-top:1px solid var(--rule);padding-top:.5em}
@media print{
 body{max-width:none;padding:0;font-size:10pt}
 h2{break-after:avoid}
 svg.chart{break-inside:avoid;max-width:100%}
 details::details-content{content-visibility:visible;display:block}
 summary{display:none}
 tr{break-inside:avoid}
 .warnings{border:1px solid #000;border-left-width:6px}
}
)";

// A chart's width, in the units of its view box.
constexpr double chart_width = 1180;
constexpr double label_width = 200;
// The hours a chart of boards per hour shows one by one; past that, days.
constexpr long long hours_shown = 14 * 24;
// A port that has not reported for this long is marked.
constexpr long long quiet_seconds = 3600;

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  std::string s = text;
  if (s.size() > 2 && s.ends_with(".0")) s.resize(s.size() - 2);
  return s;
}

std::string utc_text(long long seconds, const char* format) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  char text[64] = "";
  if (::gmtime_r(&t, &tm) != nullptr) std::strftime(text, sizeof text, format, &tm);
  return text;
}

// "3 h 5 min", "2 d 4 h".
std::string age_text(long long seconds) {
  if (seconds < 60) return std::to_string(seconds) + " s";
  const long long minutes = seconds / 60;
  if (minutes < 60) return std::to_string(minutes) + " min";
  const long long hours = minutes / 60;
  if (hours < 24) return std::to_string(hours) + " h " + std::to_string(minutes % 60) + " min";
  return std::to_string(hours / 24) + " d " + std::to_string(hours % 24) + " h";
}

class Page {
 public:
  Page(const LineCounts& c, const PageSource& source) : c_(c), source_(source) {}

  std::string make() {
    head();
    warnings();
    hours();
    yields();
    stages();
    ports();
    images();
    out_ += "<footer><p>Made at " + utc_text(source_.made_at, "%Y-%m-%d %H:%M:%S UTC") + " from " +
            html_text(source_.made_from) +
            " by vellamor-station results. The same counts as <code>vellamor-station results --tsv</code>.</p>"
            "</footer>\n</body>\n</html>\n";
    return std::move(out_);
  }

 private:
  // "7 line-a", "station 7": a station as a chart or a table names it.
  std::string label(std::size_t i) const {
    const StationRow& s = c_.stations[i];
    const std::string number = s.station == "-" ? "no number" : s.station;
    return c_.from_journal ? number + " on " + or_dash(s.label)
                           : (s.station == "-" ? "no number" : "station " + number);
  }

  // A table row of a station's: its identity as the TSV view gives it.
  void row_start(std::size_t i, const char* kind = nullptr) {
    const StationRow& s = c_.stations[i];
    out_ += "<tr";
    if (kind != nullptr) out_ += std::string(" class=\"") + kind + "\"";
    out_ += " data-station=\"" + html_text(s.station) + "\" data-host=\"" + html_text(s.host) + "\" data-machine=\"" +
            html_text(s.machine) + "\"><td>" + html_text(label(i)) + "</td>";
  }
  void cell(const std::string& text, const char* kind = nullptr) {
    out_ += kind != nullptr ? std::string("<td class=\"") + kind + "\">" : std::string("<td>");
    out_ += html_text(text);
    out_ += "</td>";
  }
  void cell(long n) { out_ += "<td class=\"n\">" + std::to_string(n) + "</td>"; }
  // A heading row: the first column the station, then each column by its
  // name in the TSV view (`column`), or the page's own (empty).
  void heading(std::initializer_list<std::pair<const char*, const char*>> columns) {
    out_ += "<thead><tr><th scope=\"col\">Station</th>";
    for (const auto& [name, column] : columns) {
      out_ += "<th scope=\"col\"";
      if (*column != '\0') out_ += std::string(" data-column=\"") + column + "\"";
      out_ += std::string(">") + name + "</th>";
    }
    out_ += "</tr></thead>\n<tbody>\n";
  }

  long total(long StationRow::*field) const {
    long n = 0;
    for (const StationRow& s : c_.stations) n += s.*field;
    return n;
  }

  void head() {
    const std::string what = c_.from_journal ? "Line of stations" : "Station";
    out_ +=
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        // Nothing from anywhere, and no script, whatever a text holds.
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
        "<title>" +
        what + ": results at " + utc_text(source_.made_at, "%Y-%m-%d %H:%M UTC") + "</title>\n<style>" + style +
        "</style>\n</head>\n<body>\n"
        // The hatching of a failure's bars, for every chart.
        "<svg width=\"0\" height=\"0\" aria-hidden=\"true\" style=\"position:absolute\"><defs>"
        "<pattern id=\"failed-hatch\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
        "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"#f2a03d\"/>"
        "<rect width=\"2\" height=\"6\" fill=\"#9a5a00\"/></pattern></defs></svg>\n"
        "<header>\n<h1>" +
        what + ": results</h1>\n";
    out_ += "<p class=\"made\">Made at " + utc_text(source_.made_at, "%Y-%m-%d %H:%M:%S UTC") + " from " +
            html_text(source_.made_from) + ".</p>\n";
    const long runs = total(&StationRow::runs), remastered = total(&StationRow::remastered);
    long stations = 0;
    for (const StationRow& s : c_.stations) stations += s.runs > 0;
    out_ += "<p class=\"summary\">";
    if (runs == 0) {
      out_ += "No board was remastered or failed here.";
    } else {
      out_ += "<b>" + std::to_string(runs) + "</b> run" + (runs == 1 ? "" : "s") + " at <b>" +
              std::to_string(stations) + "</b> station" + (stations == 1 ? "" : "s") + ": <b>" +
              std::to_string(remastered) + "</b> remastered, <b>" + std::to_string(runs - remastered) +
              "</b> failed, a yield of <b>" + yield_text(remastered, runs) + "%</b>";
      if (!c_.latest.empty()) out_ += "; the latest run at " + html_text(c_.latest);
      out_ += ".";
    }
    out_ += "</p>\n</header>\n";
  }

  void warnings() {
    std::vector<std::string> all;
    for (const auto* list : {&c_.twice, &c_.machines, &c_.low})
      for (const std::string& w : *list) all.push_back(w);
    out_ += "<section class=\"warnings\" id=\"warnings\" aria-labelledby=\"warnings-title\">\n";
    out_ += "<h2 id=\"warnings-title\">" + std::string(all.empty() ? "No warnings" : "Warnings") + "</h2>\n";
    if (!all.empty()) {
      out_ += "<ul>\n";
      for (const std::string& w : all) out_ += "<li><b>Warning:</b> " + html_text(w) + "</li>\n";
      out_ += "</ul>\n";
    }
    std::vector<std::string> notes;
    auto note = [&](long n, const std::string& one, const std::string& many, const std::string& rest) {
      if (n > 0) notes.push_back(std::to_string(n) + " " + (n == 1 ? one : many) + rest);
    };
    note(c_.unread, "board entry", "board entries", " that cannot be read, left out");
    note(c_.dry_runs, "run", "runs", " on the simulated board, which remastered no board, left out of the counts");
    note(c_.other_lines, "line", "lines", " of vellamor-board, which remastered no board, left out of the counts");
    if (!notes.empty()) {
      out_ += "<ul class=\"notes\">\n";
      for (const std::string& n : notes) out_ += "<li>" + html_text(n) + "</li>\n";
      out_ += "</ul>\n";
    }
    out_ += "</section>\n";
  }

  void legend() {
    out_ +=
        "<p class=\"legend\"><span><i class=\"swatch ok\"></i>remastered</span>"
        "<span><i class=\"swatch failed\"></i>failed</span></p>\n";
  }

  void hours() {
    out_ += "<section id=\"hours\" aria-labelledby=\"hours-title\">\n";
    // The buckets: hours, or days past two weeks of the line.
    long long first = 0, last = -1;
    std::size_t unreadable = 0;
    std::vector<long long> at(c_.hours.size(), -1);
    for (std::size_t i = 0; i < c_.hours.size(); ++i) {
      long long seconds;
      if (!utc_seconds(c_.hours[i].hour, seconds) || c_.hours[i].hour.size() != 13) {
        ++unreadable;
        continue;
      }
      at[i] = seconds / 3600;
      if (last < 0 || at[i] < first) first = at[i];
      if (last < 0 || at[i] > last) last = at[i];
    }
    const bool by_day = last >= 0 && last - first + 1 > hours_shown;
    const long long unit = by_day ? 24 : 1;
    const char* bucket = by_day ? "day" : "hour";
    out_ += std::string("<h2 id=\"hours-title\">Boards remastered and failed per ") + bucket + "</h2>\n";
    // One row per station, each slot its bucket's boards.
    struct Slot {
      long remastered = 0, failed = 0;
    };
    std::map<std::pair<std::size_t, long long>, Slot> slots;
    for (std::size_t i = 0; i < c_.hours.size(); ++i) {
      if (at[i] < 0) continue;
      Slot& s = slots[{c_.hours[i].station, at[i] / unit - first / unit}];
      s.remastered += c_.hours[i].remastered;
      s.failed += c_.hours[i].failed;
    }
    std::vector<std::size_t> rows;
    for (const HourRow& h : c_.hours)
      if (rows.empty() || rows.back() != h.station) rows.push_back(h.station);
    if (last < 0) {
      out_ += "<p>No runs.</p>\n";
    } else {
      const long long n = last / unit - first / unit + 1;
      long tallest = 1;
      for (const auto& [key, s] : slots) tallest = std::max(tallest, s.remastered + s.failed);
      const double plot = chart_width - label_width - 10, slot = plot / static_cast<double>(n);
      // A bar no wider than a finger, so that an hour alone is no block.
      const double bar = slot >= 3 ? std::min(slot * 0.8, 40.0) : slot, row_height = 54, bars_height = 42, top = 44;
      const double height = top + row_height * static_cast<double>(rows.size()) + 6;
      const std::string from = utc_text(first / unit * unit * 3600, by_day ? "%Y-%m-%d" : "%Y-%m-%d %H:00");
      const std::string to = utc_text(last / unit * unit * 3600, by_day ? "%Y-%m-%d" : "%Y-%m-%d %H:00");
      legend();
      out_ += "<svg class=\"chart\" data-chart=\"hours\" viewBox=\"0 0 " + number(chart_width) + " " + number(height) +
              "\" role=\"img\" aria-labelledby=\"hours-chart-title hours-chart-desc\">\n";
      out_ += std::string("<title id=\"hours-chart-title\">Boards remastered and failed per ") + bucket +
              ", one row per station</title>\n<desc id=\"hours-chart-desc\">From " + from + " to " + to +
              " UTC; a bar's height is its boards, the tallest " + std::to_string(tallest) + "; a " + bucket +
              " without a bar had no run. The table below gives every " + bucket + ".</desc>\n";
      // The time axis: a label every so many buckets, at least 60 units apart.
      static const long long hour_steps[] = {1, 2, 3, 6, 12, 24, 48, 72, 168};
      static const long long day_steps[] = {1, 2, 7, 14, 28, 56, 91, 182, 364};
      long long step = 1;
      for (long long s : by_day ? day_steps : hour_steps) {
        step = s;
        if (static_cast<double>(s) * slot >= 64) break;
      }
      for (long long b = 0; b < n; ++b) {
        const long long hour = (first / unit + b) * unit;
        const long long index = by_day ? hour / 24 : hour;
        if (index % step != 0) continue;
        const double x = label_width + static_cast<double>(b) * slot;
        out_ += "<line class=\"tick\" x1=\"" + number(x) + "\" x2=\"" + number(x) + "\" y1=\"" + number(top - 6) +
                "\" y2=\"" + number(height - 6) + "\"/>";
        const bool day = by_day || hour % 24 == 0;
        // Over its slot where slots are wide, else at the slot's start.
        const bool wide = slot * static_cast<double>(step) >= 60 && step == 1;
        out_ += std::string("<text class=\"") + (day ? "axis day" : "axis") + "\" x=\"" +
                number(wide ? x + slot / 2 : x + 2) + "\" y=\"" + number(top - 10) + "\"" +
                (wide ? " text-anchor=\"middle\"" : "") + ">" + utc_text(hour * 3600, day ? "%m-%d" : "%H:00") +
                "</text>\n";
      }
      out_ += "<text class=\"axis\" x=\"" + number(chart_width - 4) +
              "\" y=\"12\" text-anchor=\"end\">the tallest bar: " + std::to_string(tallest) + " board" +
              (tallest == 1 ? "" : "s") + " in a" + (by_day ? " day" : "n hour") + "</text>\n";
      for (std::size_t r = 0; r < rows.size(); ++r) {
        const double base = top + row_height * static_cast<double>(r) + bars_height;
        out_ += "<text x=\"0\" y=\"" + number(base - 12) + "\">" + html_text(label(rows[r])) + "</text>";
        out_ += "<line class=\"base\" x1=\"" + number(label_width) + "\" x2=\"" + number(label_width + plot) +
                "\" y1=\"" + number(base + 0.5) + "\" y2=\"" + number(base + 0.5) + "\"/>\n";
        for (auto it = slots.lower_bound({rows[r], 0}); it != slots.end() && it->first.first == rows[r]; ++it) {
          const double x = label_width + static_cast<double>(it->first.second) * slot + (slot - bar) / 2;
          const Slot& s = it->second;
          const double scale = bars_height / static_cast<double>(tallest);
          const double ok = static_cast<double>(s.remastered) * scale, bad = static_cast<double>(s.failed) * scale;
          const long long hour = (first / unit + it->first.second) * unit;
          out_ += "<g><title>" + html_text(label(rows[r])) + ", " +
                  utc_text(hour * 3600, by_day ? "%Y-%m-%d" : "%Y-%m-%d %H:00") + ": " + std::to_string(s.remastered) +
                  " remastered, " + std::to_string(s.failed) + " failed</title>";
          if (s.remastered > 0)
            out_ += "<rect class=\"ok\" data-n=\"" + std::to_string(s.remastered) + "\" x=\"" + number(x) + "\" y=\"" +
                    number(base - ok) + "\" width=\"" + number(bar) + "\" height=\"" + number(ok) + "\"/>";
          if (s.failed > 0)
            out_ += "<rect class=\"failed\" data-n=\"" + std::to_string(s.failed) + "\" x=\"" + number(x) + "\" y=\"" +
                    number(base - ok - bad) + "\" width=\"" + number(bar) + "\" height=\"" + number(bad) + "\"/>";
          out_ += "</g>\n";
        }
      }
      out_ += "</svg>\n";
    }
    if (unreadable > 0)
      out_ += "<p>" + std::to_string(unreadable) + " row" + (unreadable == 1 ? "" : "s") +
              " of runs whose time cannot be read are in the table only.</p>\n";
    // The table: every hour, or every day with its hours' sums.
    std::vector<std::pair<std::size_t, std::string>> keys;
    std::map<std::pair<std::size_t, std::string>, Slot> table;
    for (const HourRow& h : c_.hours) {
      const std::pair<std::size_t, std::string> key{h.station, by_day ? h.hour.substr(0, 10) : h.hour};
      auto [it, made] = table.emplace(key, Slot{});
      if (made) keys.push_back(key);
      it->second.remastered += h.remastered;
      it->second.failed += h.failed;
    }
    out_ += "<details><summary>The boards per " + std::string(bucket) + " as a table (" + std::to_string(keys.size()) +
            (keys.size() == 1 ? " row" : " rows") + ")</summary>\n<table data-view=\"" + bucket + "\">\n";
    if (by_day)
      heading({{"Day (UTC)", "day"}, {"Remastered", "remastered"}, {"Failed", "failed"}});
    else
      heading({{"Hour (UTC)", "hour"}, {"Remastered", "remastered"}, {"Failed", "failed"}});
    for (const auto& key : keys) {
      row_start(key.first);
      cell(key.second);
      cell(table[key].remastered);
      cell(table[key].failed);
      out_ += "</tr>\n";
    }
    out_ += "</tbody></table></details>\n</section>\n";
  }

  void yields() {
    out_ += "<section id=\"yield\" aria-labelledby=\"yield-title\">\n<h2 id=\"yield-title\">Yield per station</h2>\n";
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < c_.stations.size(); ++i)
      if (c_.stations[i].runs > 0) rows.push_back(i);
    const bool threshold = c_.yield_threshold >= 0;
    if (!rows.empty()) {
      const double plot = 520, row_height = 30, top = 22;
      const double height = top + row_height * static_cast<double>(rows.size()) + 8;
      legend();
      out_ += "<svg class=\"chart\" data-chart=\"yield\" data-full=\"" + number(plot) + "\" viewBox=\"0 0 " +
              number(chart_width) + " " + number(height) +
              "\" role=\"img\" aria-labelledby=\"yield-chart-title yield-chart-desc\">\n"
              "<title id=\"yield-chart-title\">Yield per station</title>\n<desc id=\"yield-chart-desc\">Each bar is a "
              "station's runs, the boards remastered first; the table below gives the numbers";
      if (threshold)
        out_ += "; the dashed line is the threshold of " + number(c_.yield_threshold) +
                "%, which a station's last hour is held to";
      out_ += ".</desc>\n";
      for (int p = 0; p <= 100; p += 25) {
        const double x = label_width + plot * p / 100.0;
        out_ += "<line class=\"tick\" x1=\"" + number(x) + "\" x2=\"" + number(x) + "\" y1=\"" + number(top - 4) +
                "\" y2=\"" + number(height - 4) + "\"/><text class=\"axis\" x=\"" + number(x - 8) + "\" y=\"" +
                number(top - 8) + "\">" + std::to_string(p) + "%</text>\n";
      }
      for (std::size_t r = 0; r < rows.size(); ++r) {
        const StationRow& s = c_.stations[rows[r]];
        const double y = top + row_height * static_cast<double>(r) + 4, h = row_height - 10;
        const double ok = plot * static_cast<double>(s.remastered) / static_cast<double>(s.runs);
        out_ += "<g><title>" + html_text(label(rows[r])) + ": " + yield_text(s.remastered, s.runs) + "% of " +
                std::to_string(s.runs) + " runs</title>";
        out_ += "<text x=\"0\" y=\"" + number(y + h - 5) + "\">" + html_text(label(rows[r])) + "</text>";
        if (s.remastered > 0)
          out_ += "<rect class=\"ok\" data-n=\"" + std::to_string(s.remastered) + "\" data-of=\"" +
                  std::to_string(s.runs) + "\" x=\"" + number(label_width) + "\" y=\"" + number(y) + "\" width=\"" +
                  number(ok) + "\" height=\"" + number(h) + "\"/>";
        if (s.failed > 0)
          out_ += "<rect class=\"failed\" data-n=\"" + std::to_string(s.failed) + "\" data-of=\"" +
                  std::to_string(s.runs) + "\" x=\"" + number(label_width + ok) + "\" y=\"" + number(y) +
                  "\" width=\"" + number(plot - ok) + "\" height=\"" + number(h) + "\"/>";
        std::string words = yield_text(s.remastered, s.runs) + "% of " + std::to_string(s.runs);
        if (s.last_hour_runs > 0)
          words += "; last hour " + yield_text(s.last_hour_remastered, s.last_hour_runs) + "% of " +
                   std::to_string(s.last_hour_runs);
        out_ +=
            "<text x=\"" + number(label_width + plot + 10) + "\" y=\"" + number(y + h - 5) + "\">" + words + "</text>";
        if (s.low_yield)
          out_ += "<text class=\"low\" x=\"" + number(label_width + plot + 250) + "\" y=\"" + number(y + h - 5) +
                  "\">&#9660; below " + number(c_.yield_threshold) + "% in the last hour</text>";
        out_ += "</g>\n";
      }
      if (threshold) {
        const double x = label_width + plot * std::min(c_.yield_threshold, 100.0) / 100.0;
        out_ += "<line class=\"threshold\" x1=\"" + number(x) + "\" x2=\"" + number(x) + "\" y1=\"" + number(top - 2) +
                "\" y2=\"" + number(height - 2) + "\"/>\n";
      }
      out_ += "</svg>\n";
    } else {
      out_ += "<p>No runs.</p>\n";
    }
    out_ += "<table data-view=\"station\">\n<caption>Runs, yield and serials per station";
    if (!c_.latest.empty()) out_ += "; the last hour is the hour up to " + html_text(c_.latest);
    out_ += "</caption>\n";
    heading({{"Runs", "runs"},
             {"Remastered", "remastered"},
             {"Failed", "failed"},
             {"Yield (%)", "yield"},
             {"First serial", "first_serial"},
             {"Last serial", "last_serial"},
             {"Runs in the last hour", "last_hour_runs"},
             {"Remastered in the last hour", "last_hour_remastered"},
             {threshold ? ("Below " + number(c_.yield_threshold) + "%").c_str() : "Below a threshold", "low_yield"}});
    for (std::size_t i : rows) {
      const StationRow& s = c_.stations[i];
      row_start(i);
      cell(s.runs);
      cell(s.remastered);
      cell(s.failed);
      out_ += "<td class=\"n\">" + yield_text(s.remastered, s.runs) + "</td>";
      cell(s.first_serial);
      cell(s.last_serial);
      cell(s.last_hour_runs);
      cell(s.last_hour_remastered);
      cell(low_yield_cell(c_, s), s.low_yield ? "low" : nullptr);
      out_ += "</tr>\n";
    }
    out_ += "</tbody></table>\n</section>\n";
  }

  void stages() {
    out_ +=
        "<section id=\"stages\" aria-labelledby=\"stages-title\">\n"
        "<h2 id=\"stages-title\">Failures by stage, per station</h2>\n";
    if (!c_.stages.empty()) {
      long most = 1;
      for (const StageRow& g : c_.stages) most = std::max(most, g.failed);
      const double plot = 620, row_height = 24, top = 8;
      const double height = top + row_height * static_cast<double>(c_.stages.size()) + 8;
      out_ += "<svg class=\"chart\" data-chart=\"stages\" viewBox=\"0 0 " + number(chart_width) + " " + number(height) +
              "\" role=\"img\" aria-labelledby=\"stages-chart-title\">\n<title id=\"stages-chart-title\">The failed "
              "runs of each station by the stage they failed in; the longest bar " +
              std::to_string(most) + " failures</title>\n";
      for (std::size_t r = 0; r < c_.stages.size(); ++r) {
        const StageRow& g = c_.stages[r];
        const double y = top + row_height * static_cast<double>(r), h = row_height - 8;
        const double w = plot * static_cast<double>(g.failed) / static_cast<double>(most);
        out_ += "<g><title>" + html_text(label(g.station)) + ", stage " + html_text(g.stage) + " " + html_text(g.name) +
                ": " + std::to_string(g.failed) + " failed</title>";
        if (r == 0 || c_.stages[r - 1].station != g.station)
          out_ += "<text x=\"0\" y=\"" + number(y + h - 3) + "\">" + html_text(label(g.station)) + "</text>";
        out_ += "<text class=\"stage\" x=\"" + number(label_width + 210) + "\" y=\"" + number(y + h - 3) +
                "\" text-anchor=\"end\">" + html_text(g.stage + " " + g.name) + "</text>";
        out_ += "<rect class=\"failed\" data-n=\"" + std::to_string(g.failed) + "\" x=\"" + number(label_width + 220) +
                "\" y=\"" + number(y) + "\" width=\"" + number(w) + "\" height=\"" + number(h) + "\"/>";
        out_ += "<text x=\"" + number(label_width + 226 + w) + "\" y=\"" + number(y + h - 3) + "\">" +
                std::to_string(g.failed) + "</text></g>\n";
      }
      out_ += "</svg>\n";
    } else {
      out_ += "<p>No run failed.</p>\n";
    }
    out_ += "<table data-view=\"stage\">\n";
    heading({{"Stage", "stage"}, {"Stage's name", "stage_name"}, {"Failed", "failed"}});
    for (const StageRow& g : c_.stages) {
      row_start(g.station);
      cell(g.stage);
      cell(g.name);
      cell(g.failed);
      out_ += "</tr>\n";
    }
    out_ += "</tbody></table>\n</section>\n";
  }

  void ports() {
    out_ +=
        "<section id=\"ports\" aria-labelledby=\"ports-title\">\n<h2 id=\"ports-title\">The last result of every "
        "port</h2>\n<p>Its age is counted to the page's time; a port that has not reported for an hour is "
        "marked.</p>\n<table data-view=\"last\">\n";
    heading({{"Port", "port"}, {"Time (UTC)", "time"}, {"Age", ""}, {"Serial", "serial"}, {"Result", "result"}});
    for (const PortRow& p : c_.last) {
      long long seconds;
      const bool timed = utc_seconds(p.time, seconds);
      const long long age = timed ? source_.made_at - seconds : 0;
      const bool quiet = timed && age >= quiet_seconds;
      row_start(p.station, quiet ? (p.failed ? "stale failed" : "stale") : (p.failed ? "failed" : nullptr));
      cell(p.port);
      cell(p.time, "time");
      std::string shown_age = !timed ? "unknown" : age < 0 ? "ahead of this clock" : age_text(age);
      if (quiet) shown_age = "\u26A0 " + shown_age + ": no report for over an hour";
      cell(shown_age, "age");
      cell(p.serial);
      cell(p.result, "result text");
      out_ += "</tr>\n";
    }
    out_ += "</tbody></table>\n</section>\n";
  }

  void images() {
    out_ +=
        "<section id=\"images\" aria-labelledby=\"images-title\">\n<h2 id=\"images-title\">Runs per pair of "
        "images</h2>\n<p>A pair is its RAM and EEPROM images' SHA-256; the files are those of the pair's last "
        "run.</p>\n<table data-view=\"image\">\n";
    heading({{"RAM SHA-256", "ram_sha256"},
             {"EEPROM SHA-256", "eeprom_sha256"},
             {"RAM file", "ram_file"},
             {"EEPROM file", "eeprom_file"},
             {"Runs", "runs"},
             {"Remastered", "remastered"},
             {"Failed", "failed"},
             {"Yield (%)", "yield"}});
    for (const ImageRow& g : c_.images) {
      row_start(g.station);
      cell(g.ram_sha256, "hash");
      cell(g.eeprom_sha256, "hash");
      cell(g.ram_file, "text");
      cell(g.eeprom_file, "text");
      cell(g.runs);
      cell(g.remastered);
      cell(g.failed);
      out_ += "<td class=\"n\">" + yield_text(g.remastered, g.runs) + "</td></tr>\n";
    }
    out_ += "</tbody></table>\n</section>\n";
  }

  const LineCounts& c_;
  const PageSource& source_;
  std::string out_;
};

}  // namespace

std::string html_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  static constexpr char replacement[] = "\xEF\xBF\xBD";
  // The decoder of the encoding standard: a sequence broken off is one
  // U+FFFD, and the byte that broke it is read again.
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      switch (b) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        case '\'':
          out += "&#39;";
          break;
        default:
          out += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    int needed = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      needed = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      needed = 2;
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      needed = 3;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      out += replacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int seen = 0;
    while (seen < needed && j < text.size()) {
      const unsigned char c = static_cast<unsigned char>(text[j]);
      if (c < lower || c > upper) break;
      lower = 0x80, upper = 0xBF;
      ++seen, ++j;
    }
    if (seen == needed)
      out.append(text.substr(i, j - i));
    else
      out += replacement;
    i = j;
  }
  return out;
}

std::string line_page(const LineCounts& counts, const PageSource& source) { return Page(counts, source).make(); }

}  // namespace station
