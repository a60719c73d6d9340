// Opens pages of `vellamor-station results --html` in headless Chromium,
// one browser for all of them, through its DevTools protocol on a pipe,
// and holds each to the --tsv view of the same counts: its tables' cells
// (read from the DOM the browser built) to the TSV's rows, as the browser
// decodes the TSV's bytes; its charts' bars to their numbers; no console
// error, no script, nothing fetched. Each page gets three screenshots
// (screen, grey, print) and its DOM's outline, for a person and for the
// test that compares two pages' outlines.
//
//   page_check CHROMIUM OUT_DIR NAME PAGE TSV NOTES [NAME PAGE TSV NOTES ...]
//
// NOTES is what the text view said on standard error: its warnings and
// notes must be the page's, in words.
// Status 0 when every page holds, 1 with a line for each fault, 2 for a
// browser that cannot be driven.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

int faults = 0;

void fault(const std::string& page, const std::string& what) {
  std::fprintf(stderr, "FAIL: page %s: %s\n", page.c_str(), what.c_str());
  ++faults;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string base64(const std::string& bytes) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], digits[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {digits[v >> 18], digits[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], '='};
  }
  return out;
}

std::string unbase64(const std::string& text) {
  std::string out;
  unsigned v = 0;
  int bits = 0;
  for (char c : text) {
    int d = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+'             ? 62
            : c == '/'             ? 63
                                   : -1;
    if (d < 0) continue;
    v = (v << 6) | static_cast<unsigned>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((v >> bits) & 0xFF);
    }
  }
  return out;
}

// The browser, and one page target in it.
class Browser {
 public:
  Browser(const std::string& chromium, const std::string& folder) {
    int to[2], from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) return;
    const std::string profile = folder + "/profile";
    const std::string log = folder + "/chromium.log";
    pid_ = ::fork();
    if (pid_ == 0) {
      // The protocol's pipe is fds 3 (to the browser) and 4 (from it).
      ::dup2(to[0], 3);
      ::dup2(from[1], 4);
      for (int fd : {to[0], to[1], from[0], from[1]})
        if (fd > 4) ::close(fd);
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::setsid();
      std::vector<std::string> args{chromium,
                                    "--headless",
                                    "--disable-gpu",
                                    "--disable-quic",
                                    "--no-first-run",
                                    "--disable-background-networking",
                                    "--disable-component-update",
                                    "--disable-sync",
                                    "--hide-scrollbars",
                                    "--remote-debugging-pipe",
                                    "--user-data-dir=" + profile,
                                    "about:blank"};
      if (::geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(chromium.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(to[0]);
    ::close(from[1]);
    to_ = to[1];
    from_ = from[0];
  }

  ~Browser() {
    if (pid_ > 0) {
      send("Browser.close", json::object(), false);
      ::close(to_);
      for (int i = 0; i < 50 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) ::usleep(100000);
      if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
  }

  bool open() {
    if (pid_ <= 0) return false;
    json target = send("Target.createTarget", {{"url", "about:blank"}}, false);
    if (!target.contains("targetId")) return false;
    json attached = send("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}}, false);
    if (!attached.contains("sessionId")) return false;
    session_ = attached["sessionId"];
    for (const char* domain : {"Page.enable", "Runtime.enable", "Log.enable", "Network.enable"})
      if (send(domain).is_null()) return false;
    return true;
  }

  // A command's result; null when the browser answered with an error or
  // not at all.
  json send(const std::string& method, const json& params = json::object(), bool in_session = true) {
    json message{{"id", ++id_}, {"method", method}, {"params", params}};
    if (in_session) message["sessionId"] = session_;
    const std::string text = message.dump() + '\0';
    if (::write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return nullptr;
    for (;;) {
      json m = receive(60000);
      if (m.is_null()) return nullptr;
      if (m.contains("id") && m["id"] == id_) {
        if (m.contains("error")) {
          last_error_ = m["error"].dump();
          return nullptr;
        }
        return m["result"];
      }
      events_.push_back(std::move(m));
    }
  }

  // Waits for an event of `method`, keeping every event that came.
  bool wait_for(const std::string& method) {
    for (const json& e : events_)
      if (e.value("method", "") == method) return true;
    for (;;) {
      json m = receive(30000);
      if (m.is_null()) return false;
      events_.push_back(m);
      if (m.value("method", "") == method) return true;
    }
  }

  // Runs `expression` in the page; its string value.
  std::string evaluate(const std::string& expression) {
    json r = send("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
    if (r.is_null() || r.contains("exceptionDetails")) {
      last_error_ = r.is_null() ? last_error_ : r["exceptionDetails"].dump();
      return "";
    }
    return r["result"].value("value", "");
  }

  bool screenshot(const std::string& path, double height) {
    send("Emulation.setDeviceMetricsOverride", {{"width", 1280},
                                                {"height", static_cast<int>(std::min(height, 14000.0))},
                                                {"deviceScaleFactor", 1},
                                                {"mobile", false}});
    json shot = send("Page.captureScreenshot", {{"format", "png"}, {"captureBeyondViewport", true}});
    if (shot.is_null()) return false;
    std::ofstream(path, std::ios::binary) << unbase64(shot["data"]);
    return true;
  }

  std::vector<json>& events() { return events_; }
  const std::string& last_error() const { return last_error_; }

 private:
  json receive(int timeout_ms) {
    for (;;) {
      const std::size_t end = pending_.find('\0');
      if (end != std::string::npos) {
        json m = json::parse(pending_.substr(0, end), nullptr, false);
        pending_.erase(0, end + 1);
        return m.is_discarded() ? json(nullptr) : m;
      }
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) return nullptr;
      char buffer[65536];
      const ssize_t n = ::read(from_, buffer, sizeof buffer);
      if (n <= 0) return nullptr;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  int id_ = 0;
  std::string session_, pending_, last_error_;
  std::vector<json> events_;
};

// What the page's DOM holds: each table of a TSV view rebuilt as that
// view's rows, the charts' bars against their numbers, the outline.
constexpr char page_reading[] = R"JS((() => {
  const out = {views: {}, faults: [], outline: '', scripts: document.scripts.length,
               warnings: [...document.querySelectorAll('#warnings > ul:not(.notes) > li')].map(li => li.textContent),
               notes: [...document.querySelectorAll('#warnings > ul.notes > li')].map(li => li.textContent),
               text: document.body.innerText};
  for (const t of document.querySelectorAll('table[data-view]')) {
    const view = t.dataset.view, at = [], names = [];
    [...t.querySelectorAll('thead th')].forEach((th, i) => {
      if (th.dataset.column) { at.push(i); names.push(th.dataset.column); }
    });
    const lines = ['view\tstation\thost\tmachine_id\t' + names.join('\t')];
    for (const tr of t.querySelectorAll('tbody tr')) {
      const cells = [...tr.children];
      lines.push([view, tr.dataset.station, tr.dataset.host, tr.dataset.machine,
                  ...at.map(i => cells[i].textContent)].join('\t'));
    }
    out.views[view] = lines.join('\n');
  }
  // A bar's length is its number times the chart's scale (the yield's: its
  // share of the station's runs), to the tenth of a unit the page rounds to.
  for (const svg of document.querySelectorAll('svg[data-chart]')) {
    const chart = svg.dataset.chart;
    const bars = [...svg.querySelectorAll('rect[data-n]')];
    const size = r => +r.getAttribute(chart === 'hours' ? 'height' : 'width');
    let scale = 0;
    for (const r of bars) if (+r.dataset.n > 0) scale = Math.max(scale, size(r) / +r.dataset.n);
    const sums = {ok: 0, failed: 0};
    for (const r of bars) {
      const n = +r.dataset.n;
      const expected = chart === 'yield' ? n / +r.dataset.of * +svg.dataset.full : n * scale;
      if (!(n > 0) || Math.abs(size(r) - expected) > 0.06 + 0.051 * (chart === 'yield' ? 1 : n * scale / size(r)))
        out.faults.push(chart + ': a bar of ' + n + ' is ' + size(r) + ' long, not ' + expected.toFixed(2));
      sums[r.classList.contains('ok') ? 'ok' : 'failed'] += n;
    }
    out[chart] = sums;
  }
  const walk = e => e.tagName + (e.children.length ? '(' + [...e.children].map(walk).join(' ') + ')' : '');
  out.outline = walk(document.documentElement);
  return JSON.stringify(out);
})())JS";

// The TSV's views, as the browser decodes its bytes: each view's text by
// its name, in the order --tsv prints them.
std::map<std::string, std::string> tsv_views(Browser& browser, const std::string& tsv) {
  const std::string text =
      browser.evaluate("new TextDecoder().decode(Uint8Array.from(atob('" + base64(tsv) + "'), c => c.charCodeAt(0)))");
  static const char* const order[] = {"last", "station", "hour", "stage", "image"};
  std::map<std::string, std::string> views;
  std::size_t start = 0, n = 0;
  while (start <= text.size() && n < std::size(order)) {
    std::size_t end = text.find("\n\n", start);
    if (end == std::string::npos) end = text.size();
    std::string section = text.substr(start, end - start);
    while (!section.empty() && section.back() == '\n') section.pop_back();
    views[order[n++]] = section;
    start = end + 2;
  }
  return views;
}

// The hour view's rows summed by day, as a page past two weeks shows them.
std::string by_day(const std::string& hours) {
  std::istringstream in(hours);
  std::string line;
  std::getline(in, line);
  std::vector<std::string> keys;
  std::map<std::string, std::pair<long, long>> sums;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream cells(line);
    for (std::string c; std::getline(cells, c, '\t');) f.push_back(c);
    if (f.size() != 7) continue;
    const std::string key = f[1] + '\t' + f[2] + '\t' + f[3] + '\t' + f[4].substr(0, 10);
    if (!sums.count(key)) keys.push_back(key);
    sums[key].first += std::stol(f[5]);
    sums[key].second += std::stol(f[6]);
  }
  std::string out = "view\tstation\thost\tmachine_id\tday\tremastered\tfailed";
  for (const std::string& k : keys)
    out += "\nday\t" + k + '\t' + std::to_string(sums[k].first) + '\t' + std::to_string(sums[k].second);
  return out;
}

// The first line where two texts differ.
std::string first_difference(const std::string& a, const std::string& b) {
  std::istringstream x(a), y(b);
  std::string l, m;
  for (int n = 1;; ++n) {
    const bool more_x = static_cast<bool>(std::getline(x, l)), more_y = static_cast<bool>(std::getline(y, m));
    if (!more_x && !more_y) return "";
    if (!more_x || !more_y || l != m)
      return "line " + std::to_string(n) + ": page \"" + (more_x ? l : "(none)") + "\", TSV \"" +
             (more_y ? m : "(none)") + "\"";
  }
}

// The text view's lines on standard error, without the program's name:
// its warnings ("Warning: ..." as the page words them) and its notes.
void notes_of(const std::string& text, std::vector<std::string>& warnings, std::vector<std::string>& notes) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const std::string prefix = "vellamor-station: ";
    if (!line.starts_with(prefix)) continue;
    line.erase(0, prefix.size());
    if (line.starts_with("warning: "))
      warnings.push_back("Warning: " + line.substr(9));
    else
      notes.push_back(line);
  }
}

void check_page(Browser& browser, const std::string& folder, const std::string& name, const std::string& page,
                const std::string& tsv_path, const std::string& notes_path) {
  browser.events().clear();
  char absolute[4096];
  if (::realpath(page.c_str(), absolute) == nullptr) return fault(name, "no file " + page);
  const std::string url = std::string("file://") + absolute;
  browser.send("Emulation.setEmulatedMedia", {{"media", ""}});
  if (browser.send("Page.navigate", {{"url", url}}).is_null() || !browser.wait_for("Page.loadEventFired"))
    return fault(name, "does not load: " + browser.last_error());
  const json read = json::parse(browser.evaluate(page_reading), nullptr, false);
  if (read.is_discarded()) return fault(name, "cannot be read: " + browser.last_error());
  // What the browser said while it loaded the page.
  for (const json& e : browser.events()) {
    const std::string method = e.value("method", "");
    const json& p = e.contains("params") ? e["params"] : json::object();
    if (method == "Runtime.exceptionThrown") fault(name, "exception: " + p.dump());
    if (method == "Runtime.consoleAPICalled" && p.value("type", "") == "error")
      fault(name, "console error: " + p.dump());
    if (method == "Log.entryAdded" && p["entry"].value("level", "") == "error")
      fault(name, "console error: " + p["entry"].value("text", ""));
    if (method == "Network.requestWillBeSent" && p["request"].value("url", "") != url)
      fault(name, "fetches " + p["request"].value("url", ""));
  }
  if (read["scripts"] != 0) fault(name, "holds a script");
  for (const json& f : read["faults"]) fault(name, f.get<std::string>());
  const std::map<std::string, std::string> expected = tsv_views(browser, read_file(tsv_path));
  for (const auto& [view, text] : expected) {
    std::string want = text, shown_as = view;
    if (view == "hour" && !read["views"].contains("hour") && read["views"].contains("day")) {
      want = by_day(text);
      shown_as = "day";
    }
    if (!read["views"].contains(shown_as)) {
      fault(name, "no table of the " + view + " view");
      continue;
    }
    const std::string got = read["views"][shown_as];
    if (got != want) fault(name, "the " + shown_as + " table is not the TSV's: " + first_difference(got, want));
  }
  // The charts' bars add up to the station table's boards.
  long remastered = 0, failed = 0;
  {
    std::istringstream in(expected.count("station") ? expected.at("station") : "");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::vector<std::string> f;
      std::stringstream cells(line);
      for (std::string c; std::getline(cells, c, '\t');) f.push_back(c);
      if (f.size() < 7) continue;
      remastered += std::stol(f[5]);
      failed += std::stol(f[6]);
    }
  }
  if (remastered + failed > 0) {
    for (const char* chart : {"hours", "yield"})
      if (!read.contains(chart) || read[chart]["ok"] != remastered || read[chart]["failed"] != failed)
        fault(name, std::string("the ") + chart + " chart's bars are not the stations' " + std::to_string(remastered) +
                        " remastered and " + std::to_string(failed) + " failed");
    if (read.contains("stages") && read["stages"]["failed"] != failed)
      fault(name, "the stages chart's bars are not the stations' failures");
  }
  std::vector<std::string> warnings, notes;
  notes_of(read_file(notes_path), warnings, notes);
  if (read["warnings"].get<std::vector<std::string>>() != warnings)
    fault(name, "its warnings are not the text view's: " + read["warnings"].dump());
  if (read["notes"].get<std::vector<std::string>>() != notes)
    fault(name, "its notes are not the text view's: " + read["notes"].dump());
  std::ofstream(folder + "/" + name + ".outline") << read["outline"].get<std::string>() << "\n";
  std::ofstream(folder + "/" + name + ".text") << read["text"].get<std::string>() << "\n";
  // Screenshots: as on a screen, in grey, and as printed.
  json metrics = browser.send("Page.getLayoutMetrics");
  const double height = metrics.is_null() ? 2000 : metrics["cssContentSize"].value("height", 2000.0);
  if (!browser.screenshot(folder + "/" + name + ".png", height)) fault(name, "no screenshot");
  browser.evaluate("document.documentElement.style.filter = 'grayscale(1)'; ''");
  browser.screenshot(folder + "/" + name + ".grey.png", height);
  browser.evaluate("document.documentElement.style.filter = ''; ''");
  browser.send("Emulation.setEmulatedMedia", {{"media", "print"}});
  metrics = browser.send("Page.getLayoutMetrics");
  browser.screenshot(folder + "/" + name + ".print.png",
                     metrics.is_null() ? height : metrics["cssContentSize"].value("height", height));
  browser.send("Emulation.setEmulatedMedia", {{"media", ""}});
  browser.send("Emulation.clearDeviceMetricsOverride");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7 || (argc - 3) % 4 != 0) {
    std::fprintf(stderr, "usage: page_check CHROMIUM OUT_DIR NAME PAGE TSV NOTES [NAME PAGE TSV NOTES ...]\n");
    return 2;
  }
  const std::string folder = argv[2];
  Browser browser(argv[1], folder);
  if (!browser.open()) {
    std::fprintf(stderr, "page_check: the browser cannot be driven (see %s/chromium.log): %s\n", folder.c_str(),
                 browser.last_error().c_str());
    return 2;
  }
  for (int i = 3; i + 3 < argc; i += 4) check_page(browser, folder, argv[i], argv[i + 1], argv[i + 2], argv[i + 3]);
  const int pages = (argc - 3) / 4;
  std::printf("page_check: %d page%s, %d fault%s\n", pages, pages == 1 ? "" : "s", faults, faults == 1 ? "" : "s");
  return faults == 0 ? 0 : 1;
}
