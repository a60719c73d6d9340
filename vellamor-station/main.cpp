// vellamor-station: the hands-free station's run of the board at a port
// (what vellamor@PORT.service runs), its check of the configuration, and
// the view of its record or of a line's journal.
//
//   vellamor-station [--config=FILE] run PORT
//   vellamor-station [--config=FILE] check
//   vellamor-station [--config=FILE] results [--tsv | --html=FILE] [RECORD]
//   vellamor-station [--config=FILE] results [--tsv | --html=FILE] --journal-dir=DIR | --journal
#include <fcntl.h>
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
#include "files/file_trust.h"
#include "files/input_file.h"
#include "files/whole_file.h"
#include "journal/journal.h"
#include "linepage/view_page.h"
#include "lineview/line_view.h"
#include "lineview/view_text.h"
#include "portlocks/port_lock.h"
#include "record/run_record.h"
#include "run/environment.h"
#include "stages/images.h"
#include "usbdevice/protocol.h"
#include "vellamor-station/configuration.h"
#include "vellamor-station/station_files.h"

using namespace station;

namespace {

constexpr char program[] = "vellamor-station";

std::string config_path = VELLAMOR_STATION_CONFIG;
bool config_given = false;
// Under systemd, each line on the journal's stream may carry its priority.
bool journal_stream = false;

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: %s [--config=FILE] run PORT | check | results [--tsv | --html=FILE] [--journal-dir=DIR | "
               "--journal | RECORD]\n",
               program);
  std::exit(2);
}

// One line on standard output (3 error, 4 warning, 5 notice).
void say(int priority, const std::string& text) {
  if (journal_stream)
    std::printf("<%d>%s\n", priority, text.c_str());
  else
    std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

// One line of ours: on the journal's stream with its priority, else on
// standard error.
void note(int priority, const std::string& text) {
  if (journal_stream)
    say(priority, std::string(program) + ": " + text);
  else
    print_warning("%s", text.c_str());
}

void error(const std::string& text) { note(3, text); }

const trust::Owners owners{::geteuid(), program};

// The configuration, with one error line for each fault; read for the
// view alone, it needs none of its keys.
bool load(Configuration& config, bool for_view = false) {
  const std::string shown_path = shown(config_path);
  struct stat info;
  if (::stat(config_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(config_path.c_str(), R_OK) != 0) {
    error("no station configuration " + shown_path + " (a readable file)");
    return false;
  }
  if (const std::string why = trust::untrusted(config_path, trust::Kind::file, owners); !why.empty()) {
    error(shown_path + " " + why + ": it is not used");
    return false;
  }
  if (info.st_size > max_configuration_bytes) {
    error(shown_path + " is larger than " + std::to_string(max_configuration_bytes) +
          " bytes: not a station configuration");
    return false;
  }
  std::string text;
  const int fd = open_input_file(config_path.c_str());
  if (fd >= 0) {
    char buffer[8192];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() <= max_configuration_bytes)
      text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
  }
  if (fd < 0 || text.size() > max_configuration_bytes) {
    error("no station configuration " + shown_path + " (a readable file)");
    return false;
  }
  const std::vector<std::string> faults = read_configuration(text, config_path, config, for_view);
  for (const std::string& f : faults) error(f);
  return faults.empty();
}

// The file a run opens for an image: the name as given, the lower-cased
// one only where nothing has the name as given, as the command does.
std::string opened(const std::string& image) {
  const std::string lower = ascii_lower(image);
  return image_file_opened({lower.c_str(), image.c_str()});
}

// One line for each file the runs read that may not be used (the images
// and station.txt, the first only), and for each image that is not the
// one pinned.
std::vector<std::string> input_faults(const Configuration& config) {
  std::vector<std::string> faults;
  const std::pair<const char*, std::string> files[] = {{"ram_image ", opened(config.ram_image)},
                                                       {"eeprom_image ", opened(config.eeprom_image)},
                                                       {"station_folder: ", config.station_folder + "/station.txt"}};
  for (const auto& [label, path] : files) {
    if (const std::string why = trust::untrusted(path, trust::Kind::file, owners); !why.empty()) {
      faults.push_back(label + shown(path) + " " + why);
      return faults;
    }
  }
  const std::pair<const char*, const std::string*> pins[] = {{"ram_image", &config.ram_image_sha256},
                                                             {"eeprom_image", &config.eeprom_image_sha256}};
  for (const auto& [key, pin] : pins) {
    if (pin->empty()) continue;
    const std::string path = opened(key == std::string("ram_image") ? config.ram_image : config.eeprom_image);
    const std::string digest = file_sha256(path);
    if (digest != *pin)
      faults.push_back(std::string(key) + " " + shown(path) + " is not the image pinned by " + key +
                       "_sha256 (its SHA-256 is " + (digest.empty() ? "unknown" : digest) + ")");
  }
  return faults;
}

// Why the EEPROM image may not be written to a board, if it may not: the
// chip would never come up from it, or it holds no boot image, and the
// configuration does not say to run it all the same.
std::string eeprom_image_fault(const Configuration& config) {
  if (config.eeprom_image_unbootable) return "";
  const std::string refusal = eeprom_image_refusal(config.eeprom_image, shown(config.eeprom_image));
  if (refusal.empty()) return "";
  return "eeprom_image: " + refusal + "; eeprom_image_unbootable=yes runs it all the same";
}

// Why the record cannot take a run's line, if it cannot: checked before
// the board is run, so that no board is remastered without its line.
std::string record_fault(const Configuration& config) {
  const std::string& record = config.record;
  const std::string folder = trust::folder_of(record);
  struct stat info;
  if (::lstat(record.c_str(), &info) == 0) {
    if (!S_ISLNK(info.st_mode) && !S_ISREG(info.st_mode)) return shown(record) + " is no regular file";
    if (const std::string why = trust::untrusted(record, trust::Kind::file, owners); !why.empty())
      return shown(record) + " " + why;
    if (::access(record.c_str(), W_OK) != 0) return shown(record) + " cannot be written";
  } else if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return "no folder for " + shown(record) + missing_folder_hint(folder);
  } else if (const std::string why = trust::untrusted(folder, trust::Kind::folder, owners); !why.empty()) {
    return shown(folder) + ", the record's folder, " + why;
  } else if (::access(folder.c_str(), W_OK) != 0) {
    return shown(record) + " cannot be made: its folder cannot be written";
  }
  return "";
}

// The folder each run keeps the board's EEPROM in: the configuration's,
// or, for a dry run, one in the simulated board's folder, apart from the
// real boards' EEPROMs.
std::string backup_folder(const Configuration& config) {
  if (config.backup.empty()) return "";
  return config.dry_run() ? config.station_folder + "/" + dry_run_backups : config.backup;
}

// Why the backup folder cannot take the runs' EEPROMs.
std::string backup_fault(const Configuration& config) {
  if (config.backup.empty() || config.dry_run()) return "";
  struct stat info;
  if (::stat(config.backup.c_str(), &info) != 0 && errno == ENOENT)
    return "no folder " + shown(config.backup) + missing_folder_hint(config.backup);
  if (const std::string why = trust::untrusted(config.backup, trust::Kind::folder, owners); !why.empty())
    return shown(config.backup) + " " + why;
  return "";
}

// What every run of the station is told, beside its port and record.
std::vector<std::string> run_environment(const Configuration& config) {
  const char* path = std::getenv("PATH");
  std::vector<std::string> env{std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin")};
  // Only the maker's boards start a run: a finished one found at the port
  // when the run connects is left as it is.
  env.push_back("VELLAMOR_FINISHED=refuse");
  if (const std::string kept = backup_folder(config); !kept.empty()) env.push_back("VELLAMOR_BACKUP=" + kept);
  env.insert(env.end(), config.settings.begin(), config.settings.end());
  return env;
}

// The settings of the run's carrier, as the runs read them, for the
// station's own look at the bus.
bool carrier_settings(const Configuration& config, Environment& settings) {
  std::string why;
  return read_environment(
      [&](const char* name) -> const char* {
        const auto found = config.passed.find(name);
        return found != config.passed.end() ? found->second.c_str() : nullptr;
      },
      settings, why);
}

// A dry run's backups folder, made as a run of the simulated board makes
// its own.
void make_dry_run_backups(const Configuration& config) {
  if (!config.dry_run() || config.backup.empty()) return;
  ::mkdir((config.station_folder + "/" + default_sim_dir).c_str(), 0755);
  ::mkdir(backup_folder(config).c_str(), 0755);
}

int run(const std::string& port) {
  if (!usb::is_port_name(port)) {
    error("\"" + shown(port) + "\" is no USB port name such as 1-4.2");
    return 2;
  }
  Configuration config;
  if (!load(config)) return 1;
  const std::string command = vellamor_command();
  if (command.empty()) {
    error("no vellamor command beside " + std::string(program) + " or on the PATH");
    return 1;
  }
  if (::chdir(config.station_folder.c_str()) != 0) {
    error("cannot enter the station folder " + shown(config.station_folder));
    return 1;
  }
  std::vector<std::string> refusals = input_faults(config);
  if (refusals.empty())
    if (const std::string fault = eeprom_image_fault(config); !fault.empty()) refusals.push_back(fault);
  if (const std::string fault = record_fault(config); !fault.empty()) refusals.push_back("record: " + fault);
  if (const std::string fault = backup_fault(config); !fault.empty()) refusals.push_back("backup: " + fault);
  if (!refusals.empty()) {
    for (const std::string& r : refusals) error(r);
    error("board at " + port + ": not run");
    return 1;
  }
  if (config.dry_run())
    note(4, "board at " + port + ": a dry run on the simulated board (VELLAMOR_BOARD=sim in " + shown(config_path) +
                "): no board is touched");
  // Nobody's board but the station's: a bare chip elsewhere starts nothing,
  // and a run at such a port refuses one that is there by then.
  ChoiceRules rules = run_rules(port, false);
  rules.bare_chip_ports = config.rescue_ports;
  const bool rescued = takes_bare_chip(rules, port);
  if (!rescued) {
    Environment settings;
    std::vector<BoardSeen> boards;
    std::string why;
    if (carrier_settings(config, settings) && boards_on_bus(settings, boards, why)) {
      for (const BoardSeen& b : boards) {
        if (take(rules, b.kind, b.port) != Take::bare_chip) continue;
        note(5, "board at " + port + ": the bare chip " + printed_pair(fx2::bare_chip) +
                    " (no boot image in its EEPROM): left alone, since rescue_ports does not name " + port);
        return 0;
      }
    }
  }
  // Opened before the run, without following a link, and kept for its
  // line: a record that cannot take it leaves the board alone.
  std::string record_error;
  const int record_fd = open_record(config.record.c_str(), record_error, false);
  if (record_fd < 0) {
    error("record: cannot append to " + shown(config.record) + ": " + record_error);
    error("board at " + port + ": not run");
    return 1;
  }
  make_dry_run_backups(config);
  // The run's own files, in a folder made for it alone: its record line,
  // and no other run's, is the one told.
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/vellamor-station.XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) {
    error("cannot make a temporary folder");
    return 1;
  }
  const std::string record_file = folder + "/record";
  struct Cleanup {
    std::string folder, record;
    ~Cleanup() {
      ::unlink(record.c_str());
      ::rmdir(folder.c_str());
    }
  } cleanup{folder, record_file};

  // Stops reach the run, in its session of its own: Ctrl-C at the
  // terminal, the unit stopped.
  sigset_t stops, before;
  sigemptyset(&stops);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
  catch_stops(true);
  sigprocmask(SIG_BLOCK, &stops, &before);
  if (stop_caught() != 0) {
    sigprocmask(SIG_SETMASK, &before, nullptr);
    error("board at " + port + ": not run: interrupted by " + signal_name(stop_caught()));
    return 1;
  }
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    sigprocmask(SIG_SETMASK, &before, nullptr);
    error("cannot start vellamor: " + std::string(std::strerror(errno)));
    return 1;
  }
  ChildRun child;
  child.command = command;
  child.args = {config.ram_image, config.eeprom_image};
  child.env = run_environment(config);
  child.env.push_back("VELLAMOR_PORT=" + port);
  child.env.push_back("VELLAMOR_RECORD=" + record_file);
  child.env.push_back(std::string("VELLAMOR_BARE_CHIP=") + (rescued ? "take" : "refuse"));
  child.out = pipe_fds[1];
  std::string why;
  const pid_t pid = start_child(child, why);
  ::close(pipe_fds[1]);
  stops_go_to(pid > 0 ? pid : 0);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) {
    ::close(pipe_fds[0]);
    error("cannot start vellamor: " + why);
    return 1;
  }
  // Its console report goes on as it comes; its last byte says whether an
  // open progress line must be ended before ours.
  char last = '\n';
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::fwrite(buffer, 1, static_cast<std::size_t>(n), stdout);
    std::fflush(stdout);
    last = buffer[n - 1];
  }
  ::close(pipe_fds[0]);
  int status = wait_child(pid);
  stops_go_to(0);
  if (last != '\n') std::printf("\n");
  const int stop = stop_caught();
  const std::string interrupted = stop != 0 ? ", interrupted by " + signal_name(stop) : "";
  std::string line;
  if (const int fd = open_input_file(record_file.c_str()); fd >= 0) {
    char b[65536];
    ssize_t n;
    while ((n = ::read(fd, b, sizeof b)) > 0) line.append(b, static_cast<std::size_t>(n));
    ::close(fd);
  }
  line = line.substr(0, line.find('\n'));
  if (line.empty()) {
    error("board at " + port + ": no record of the run (vellamor ended with status " + std::to_string(status) +
          interrupted + ")");
    return status != 0 ? status : 1;
  }
  // One write, on a file opened for appending without following a link:
  // runs side by side never interleave their lines.
  if (std::string fault; !write_record_line(record_fd, line + "\n", fault))
    error("cannot append to the record " + shown(config.record) + ": " + fault);
  const RecordFields fields = fields_of_line(line);
  const int priority = result_priority(fields);
  const std::string text = told_line(fields) + (stop != 0 ? " (interrupted by " + signal_name(stop) + ")" : "");
  if (!journal_stream) {
    say(priority, text);
  } else if (std::string fault; !send_entry(board_entry(fields, text, priority, port, ::getpid()), fault)) {
    // The line still reaches the journal, as text alone.
    say(priority, text);
    note(4,
         "board at " + port + ": its entry with the record's fields could not be sent to the journal (" + fault + ")");
  }
  return status;
}

int check() {
  Configuration config;
  if (!load(config)) return 1;
  int faults = 0;
  auto problem = [&](const std::string& text) {
    error(text);
    ++faults;
  };
  if (config.dry_run())
    note(4,
         "DRY RUN: VELLAMOR_BOARD=sim: every run is on the simulated board and no board is remastered; take the "
         "line out of " +
             shown(config_path) + " before plugging boards");
  for (const auto& [key, path] : {std::pair{"ram_image", config.ram_image}, {"eeprom_image", config.eeprom_image}}) {
    // The file the runs will open: the name as given, else in lower case.
    const std::string file = opened(path);
    struct stat info;
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(file.c_str(), R_OK) != 0)
      problem(std::string(key) + ": no readable file " + shown(path));
  }
  const std::vector<std::string> inputs = input_faults(config);
  for (const std::string& f : inputs) problem(f);
  if (inputs.empty())
    if (const std::string fault = eeprom_image_fault(config); !fault.empty()) problem(fault);
  const std::string& folder = config.station_folder;
  struct stat info;
  const bool folder_there = ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  if (!folder_there)
    problem("station_folder: no folder " + shown(folder) + missing_folder_hint(folder));
  else if (::access((folder + "/station.txt").c_str(), F_OK) != 0)
    problem("station_folder: no station.txt in " + shown(folder) + ": every run would stop at its serial number");
  else if (config.dry_run() && ::access(folder.c_str(), W_OK) != 0)
    problem("station_folder: " + shown(folder) + " cannot be written: the simulated board keeps its state there");
  if (const std::string fault = record_fault(config); !fault.empty()) problem("record: " + fault);
  if (const std::string fault = backup_fault(config); !fault.empty()) problem("backup: " + fault);
  // The unit's runs may write only where its sandbox lets them.
  if (config_path == VELLAMOR_STATION_CONFIG)
    for (const std::string& f :
         unit_faults(config.record, folder, config.dry_run() ? "" : config.backup, config.dry_run()))
      problem(f);
  const std::string kept = backup_folder(config);
  std::printf("RAM image       %s\n", shown(config.ram_image).c_str());
  std::printf("EEPROM image    %s\n", shown(config.eeprom_image).c_str());
  std::printf("station folder  %s\n", shown(folder).c_str());
  std::printf("record          %s\n", shown(config.record).c_str());
  std::printf("EEPROMs kept in %s\n",
              kept.empty() ? "nowhere" : (shown(kept) + (config.dry_run() ? " (the dry run's, apart)" : "")).c_str());
  std::printf("bare chips at   %s\n",
              config.rescue_ports_text.empty() ? "no port" : shown(config.rescue_ports_text).c_str());
  std::string passed;
  for (const std::string& s : config.settings) passed += (passed.empty() ? "" : " ") + s;
  std::printf("passed on       %s\n", passed.empty() ? "nothing" : shown(passed).c_str());
  std::fflush(stdout);
  // What every run would run short of the board, by the command itself, as
  // a run starts it: its settings, the lock folder it would take, its
  // command line, the serial and the images, with the texts a run prints.
  const std::string command = vellamor_command();
  if (command.empty()) problem("no vellamor command beside " + std::string(program) + " or on the PATH");
  if (folder_there && !command.empty()) {
    ChildRun child;
    child.command = command;
    child.args = {config.ram_image, config.eeprom_image};
    child.env = run_environment(config);
    child.env.push_back("VELLAMOR_CHECK=yes");
    child.folder = folder;
    if (config.dry_run() && !kept.empty()) {
      // The dry run's folder is made by its first run: check makes nothing.
      child.env.erase(std::remove_if(child.env.begin(), child.env.end(),
                                     [](const std::string& e) { return e.starts_with("VELLAMOR_BACKUP="); }),
                      child.env.end());
    }
    std::string why;
    const pid_t pid = start_child(child, why);
    const int status = pid < 0 ? 1 : wait_child(pid);
    if (status != 0) problem("every run would end as the command says above, with status " + std::to_string(status));
  }
  if (faults != 0) return 1;
  std::printf("%s: %s is a station configuration%s\n", program, shown(config_path).c_str(),
              config.dry_run() ? " for a DRY RUN on the simulated board" : "");
  return 0;
}

// What the view is shown as: text or TSV on standard output, or a page.
struct Shown {
  bool tsv = false;
  std::string page;       // the page's file; empty: no page
  std::string made_from;  // for the page, in words
  double yield_threshold = -1;
};

// The page as FILE, whole or not at all: a web server that serves it
// never finds half a page.
bool write_page(const std::string& path, const std::string& page) {
  const auto [folder, name] = split_path(path);
  if (name.empty() || name == "." || name == "..") {
    error("--html=" + shown(path) + ": no file name");
    return false;
  }
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int error_number = errno;
  bool written = false;
  if (fd >= 0) {
    written = write_whole_file(fd, name, {reinterpret_cast<const uint8_t*>(page.data()), page.size()},
                               {Existing::replace, true}, error_number);
    ::close(fd);
  }
  if (!written) error("cannot write the page " + shown(path) + ": " + std::strerror(error_number));
  return written;
}

// The view on standard output, its warnings after it on standard error;
// or the page, which holds them.
int show(const LineTally& tally, const Shown& how) {
  LineCounts counts = tally.counts();
  if (how.yield_threshold >= 0) mark_low_yield(counts, how.yield_threshold);
  if (!how.page.empty()) {
    PageSource source{how.made_from, static_cast<long long>(std::time(nullptr))};
    return write_page(how.page, line_page(counts, source)) ? 0 : 1;
  }
  print_view(counts, how.tsv, stdout);
  std::fflush(stdout);
  print_view_notes(counts, program, stderr);
  return 0;
}

int results(int argc, char** argv, int from) {
  std::string record, journal;
  bool local_journal = false, journal_given = false;
  Shown how;
  for (int i = from; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--tsv") {
      how.tsv = true;
    } else if (a.starts_with("--html=")) {
      how.page = a.substr(7);
      if (how.page.empty()) usage();
    } else if (a == "--journal") {
      local_journal = true;
    } else if (a.starts_with("--journal-dir=")) {
      journal = a.substr(14);
      journal_given = true;
    } else if (a == "--journal-dir") {
      if (i + 1 >= argc) usage();
      journal = argv[++i];
      journal_given = true;
    } else if (a.starts_with("-")) {
      usage();
    } else {
      if (!record.empty()) usage();
      record = a;
    }
  }
  if ((journal_given || local_journal) && !record.empty()) usage();
  if (journal_given && local_journal) usage();
  if (how.tsv && !how.page.empty()) usage();
  // The threshold of a station's last hour: from the configuration that
  // names the record, or from one named for the view.
  if (record.empty() && !journal_given && !local_journal) {
    Configuration config;
    if (!load(config)) return 1;
    record = config.record;
    how.yield_threshold = config.yield_threshold;
  } else if (config_given) {
    Configuration config;
    if (!load(config, true)) return 1;
    how.yield_threshold = config.yield_threshold;
  }
  if (journal_given || local_journal) {
    struct stat info;
    if (journal_given && (::stat(journal.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
                          ::access(journal.c_str(), R_OK | X_OK) != 0)) {
      error("no journal folder " + shown(journal) + " (a readable folder)");
      return 1;
    }
    LineTally tally(true);
    std::string why;
    if (!read_board_entries(journal, tally, why)) {
      error("the journal " + (journal_given ? shown(journal) + " " : std::string()) + "cannot be read: " + why);
      return 1;
    }
    how.made_from = journal_given ? "the board entries of the journal folder " + shown(journal)
                                  : "the board entries of this machine's journal";
    return show(tally, how);
  }
  LineTally tally(false);
  if (!read_record(record, tally)) {
    error("no record " + shown(record) + " (a readable file)");
    return 1;
  }
  how.made_from = "the record " + shown(record);
  return show(tally, how);
}

}  // namespace

int main(int argc, char** argv) {
  begin_console(program);
  journal_stream = output_is_journal_stream();
  int next = 1;
  if (next < argc && std::string_view(argv[next]).starts_with("--config=")) {
    config_path = argv[next++] + 9;
    config_given = true;
  }
  if (next >= argc) usage();
  const std::string operation = argv[next];
  if (operation == "run") {
    if (argc != next + 2) usage();
    return run(argv[next + 1]);
  }
  if (operation == "check") {
    if (argc != next + 1) usage();
    return check();
  }
  if (operation == "results") return results(argc, argv, next + 1);
  usage();
}
