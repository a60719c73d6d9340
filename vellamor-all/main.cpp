// vellamor-all: remasters every board on the station at once: finds each
// board of the maker's firmware (and, when asked, each finished one) on
// the bus by its USB port, starts one run of vellamor pinned to each port,
// all in parallel, waits for all, and prints one line per port and a total.
//
//   vellamor-all [--finished=refuse|renew|keep] [--unbootable] IMAGE.bix IMAGE.iic [OPTION...]
//
// vellamor-all(1) has the rest: the reports folder (REPORTS), the command
// (VELLAMOR_COMMAND), the record (VELLAMOR_RECORD) and the statuses.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "boardchoice/choice.h"
#include "boardchoice/port_pin.h"
#include "childruns/board_look.h"
#include "childruns/child_run.h"
#include "childruns/run_result.h"
#include "childruns/station_text.h"
#include "console/failure.h"
#include "console/shown_text.h"
#include "record/run_record.h"
#include "run/environment.h"
#include "sernum/serial_stage.h"
#include "stages/images.h"
#include "usbdevice/protocol.h"

extern char** environ;

using namespace station;

namespace {

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: vellamor-all [--finished=refuse|renew|keep] [--unbootable] IMAGE.bix IMAGE.iic [OPTION...]\n");
  std::exit(2);
}

[[noreturn]] void refuse(const std::string& text, int status = 2) {
  print_warning("%s", text.c_str());
  std::exit(status);
}

// The command of the same installation or build folder comes first: one on
// the PATH may be of another version.
std::string command_to_run() {
  const char* given = std::getenv("VELLAMOR_COMMAND");
  if (given == nullptr || *given == 0) {
    const std::string found = vellamor_command();
    if (found.empty()) refuse("no vellamor command: vellamor (set VELLAMOR_COMMAND)");
    return found;
  }
  std::string command = given;
  if (command.find('/') == std::string::npos)
    if (const std::string found = command_on_path(command); !found.empty()) command = found;
  struct stat info;
  if (::stat(command.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(command.c_str(), X_OK) != 0)
    refuse("no vellamor command: " + shown(given) + " (set VELLAMOR_COMMAND)");
  return command;
}

// "1-4.2.txt" and the like: a report of a batch.
bool is_report(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = name.substr(dot + 1);
  return (ext == "txt" || ext == "err" || ext == "tsv") && usb::is_port_name(name.substr(0, dot));
}

bool make_folders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Reports of another batch in the folder would be read as this one's: a
// given folder is held for the batch and must hold no reports.
std::string given_reports(const std::string& reports) {
  if (!make_folders(reports)) refuse("REPORTS: cannot make " + shown(reports) + ": " + std::strerror(errno));
  const int hold = ::open(reports.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (hold < 0) refuse("REPORTS: cannot open " + shown(reports) + ": " + std::strerror(errno));
  if (::flock(hold, LOCK_EX | LOCK_NB) != 0)
    refuse("REPORTS: " + shown(reports) + " is in use by another batch; give a new folder");
  // Held until the batch ends.
  if (DIR* d = ::opendir(reports.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (is_report(e->d_name)) refuse("REPORTS: " + shown(reports) + " already holds reports; give a new folder");
    ::closedir(d);
  }
  return reports;
}

// The default is made anew (mkdir is atomic, so two batches of one second
// never share it).
std::string new_reports() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "remaster-%Y%m%dT%H%M%SZ", &utc);
  std::string reports = stamp;
  for (int n = 2;; ++n) {
    if (::mkdir(reports.c_str(), 0755) == 0) return reports;
    if (errno != EEXIST || n > 999) refuse("cannot make the reports folder " + reports + ": " + std::strerror(errno));
    reports = std::string(stamp) + "-" + std::to_string(n);
  }
}

// The batch's environment with the run's own settings in it.
std::vector<std::string> run_environment(const std::vector<std::pair<std::string, std::string>>& own) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : own) replaced = replaced || entry.starts_with(name + "=");
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [name, value] : own) env.push_back(name + "=" + value);
  return env;
}

std::string first_line(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "re");
  if (f == nullptr) return "";
  std::string line;
  for (int c; (c = std::fgetc(f)) != EOF && c != '\n';) line += static_cast<char>(c);
  std::fclose(f);
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  begin_console("vellamor-all");
  std::string finished = "refuse";
  bool unbootable = false, finished_given = false;
  int next = 1;
  for (; next < argc && std::string_view(argv[next]).starts_with("--"); ++next) {
    const std::string_view option = argv[next];
    if (option == "--unbootable" && !unbootable) {
      unbootable = true;
      continue;
    }
    if (finished_given ||
        (option != "--finished=refuse" && option != "--finished=renew" && option != "--finished=keep"))
      usage();
    finished = option.substr(11);
    finished_given = true;
  }
  if (argc - next < 2) usage();
  const std::string bix = argv[next], iic = argv[next + 1];
  std::vector<std::string> options(argv + next + 2, argv + argc);
  // The command's own reading of its options: '-' for '/', ':' for '=', any case.
  for (const std::string& option : options) {
    std::string normalised, text;
    if (read_serial_option(option, normalised, text) == SerialOption::serial_number)
      refuse(shown(option) + " would give every board the same serial; leave it out, and each run makes its own");
  }
  // Before the first run: an image that would lose every board, or leave
  // it a bare chip, is written to none unless told.
  if (const std::string refusal = unbootable ? "" : eeprom_image_refusal(iic, shown(iic)); !refusal.empty())
    refuse(refusal + "; --unbootable runs it all the same; no board was run", 1);
  const std::string command = command_to_run();
  // The record takes every run's line: one it cannot take ends the batch
  // before the first run, and it is kept open for them.
  const char* record = std::getenv("VELLAMOR_RECORD");
  int record_fd = -1;
  if (record != nullptr && *record != 0)
    if (std::string fault; (record_fd = open_record(record, fault)) < 0)
      refuse("VELLAMOR_RECORD: cannot write the record " + shown(record) + ": " + fault + "; no board was run", 1);
  const char* given = std::getenv("REPORTS");
  std::string reports = given != nullptr && *given != 0 ? given_reports(given) : "";

  // The boards on the bus, as the runs' carrier has them.
  Environment settings;
  std::string why;
  const bool read = read_environment(
      [&finished](const char* name) -> const char* {
        // Each run's own, set for it below; its finished boards, --finished's.
        for (const char* own : {"VELLAMOR_PORT", "VELLAMOR_BARE_CHIP", "VELLAMOR_CHECK", "VELLAMOR_RECORD"})
          if (std::strcmp(name, own) == 0) return nullptr;
        if (std::strcmp(name, "VELLAMOR_FINISHED") == 0) return finished.c_str();
        return std::getenv(name);
      },
      settings, why);
  if (!read) refuse(why);
  std::vector<BoardSeen> boards;
  if (!boards_on_bus(settings, boards, why)) refuse(why);
  // A batch takes the maker's boards, and finished ones when told; never a
  // bare chip, which it cannot tell from anybody's empty FX2LP.
  ChoiceRules rules;
  rules.finished = finished != "refuse";
  std::vector<std::string> ports, left;
  for (const BoardSeen& b : boards) {
    const Take taken = take(rules, b.kind, b.port);
    if (taken == Take::yes) ports.push_back(b.port);
    if (taken == Take::finished) left.push_back(b.port);
  }
  if (ports.empty() && !left.empty()) {
    std::string list;
    for (const std::string& p : left) list += (list.empty() ? "" : " ") + p;
    refuse("no board to remaster: " + list + " already the instrument (--finished=renew or --finished=keep takes them)",
           1);
  }
  if (ports.empty())
    refuse(
        "no board found: no USB device presents " + printed_pair(fx2::instrument) + " or " + printed_pair(fx2::maker),
        1);
  if (reports.empty()) reports = new_reports();

  // The runs are in sessions of their own, so Ctrl-C at the terminal never
  // reaches them; the batch waits for them and still sums up.
  catch_stops(false, "vellamor-all: interrupted: waiting for the runs under way to finish\n");

  // No terminal for the runs: a missing placeholder must not hold a run at
  // its key pause; the record says the image went unstamped.
  std::vector<pid_t> runs;
  for (const std::string& port : ports) {
    if (stop_caught() != 0) break;
    const std::string base = reports + "/" + port;
    const int out = ::open((base + ".txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open((base + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ChildRun run;
    run.command = command;
    run.args = {bix, iic};
    run.args.insert(run.args.end(), options.begin(), options.end());
    run.env = run_environment({{"VELLAMOR_PORT", port},
                               {"VELLAMOR_RECORD", base + ".tsv"},
                               {"VELLAMOR_FINISHED", finished},
                               {"VELLAMOR_BARE_CHIP", "refuse"}});
    run.out = out;
    run.err = err;
    const pid_t pid = out >= 0 && err >= 0 ? start_child(run, why) : -1;
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
    if (pid < 0) print_warning("%s: cannot start %s: %s", port.c_str(), command.c_str(), why.c_str());
    runs.push_back(pid);
  }
  for (pid_t pid : runs)
    if (pid > 0) wait_child(pid);

  std::size_t good = 0;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const std::string& port = ports[i];
    const std::string base = reports + "/" + port;
    if (i >= runs.size()) {
      std::printf("%-16s failed    not started: interrupted\n", port.c_str());
      continue;
    }
    struct stat info;
    if (::stat((base + ".err").c_str(), &info) == 0 && info.st_size == 0) ::unlink((base + ".err").c_str());
    const std::string line = first_line(base + ".tsv");
    if (record_fd >= 0 && !line.empty())
      if (std::string fault; !write_record_line(record_fd, line + "\n", fault))
        print_warning("cannot append to VELLAMOR_RECORD: %s", fault.c_str());
    const RecordFields f = fields_of_line(line);
    const std::string kept =
        f.get("backup").empty() ? "" : "; the EEPROM as it was is kept as " + shown(f.get("backup"));
    std::string text;
    if (line.empty()) {
      text = "failed    no record (see " + base + ".txt)";
    } else {
      switch (outcome_of(f)) {
        case Outcome::no_remaster:
          text = "failed    no remaster: a line of " + shown(f.get("operation"));
          break;
        case Outcome::failed:
          text = "failed    " + shown(f.get("outcome")) + kept;
          break;
        case Outcome::unstamped:
          text = "unstamped RAM image " + (f.get("ram_stamp").empty() ? "?" : shown(f.get("ram_stamp"))) +
                 ", EEPROM image " + (f.get("eeprom_stamp").empty() ? "?" : shown(f.get("eeprom_stamp"))) + kept;
          break;
        case Outcome::success:
          text = "done      serial " + shown(f.get("serial")) + kept;
          ++good;
          break;
      }
    }
    std::printf("%-16s %s\n", port.c_str(), text.c_str());
  }
  for (const std::string& port : left) std::printf("%-16s left      already the instrument\n", port.c_str());
  std::printf("%zu of %zu boards remastered; reports in %s\n", good, ports.size(), reports.c_str());
  if (!left.empty())
    std::printf("%zu finished boards left alone; --finished=renew or --finished=keep takes them\n", left.size());
  std::fflush(stdout);
  if (stop_caught() != 0) return 128 + stop_caught();
  return good == ports.size() ? 0 : 1;
}
