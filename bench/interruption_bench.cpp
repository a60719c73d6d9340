// The interruption table as a count, for any build of the command: each
// EEPROM request of an 8192-byte remaster on the simulated board (every
// write, and one half way through the read-back), cut once by pulling the
// board out and once by killing the run, then the board plugged in again
// and a run pinned to its port (tests/support/interruption.h). For each
// command and way of cutting: how many boards are lost, what their EEPROMs
// boot as after the cut, and the wall time.
//
//   interruption_bench LABEL=COMMAND...
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fx2image/boot_image.h"
#include "tests/support/interruption.h"

namespace {

using interruption::Cut;

// What a board comes up as from what its EEPROM holds, as the chip's loader reads it.
std::string boots_as(const std::vector<uint8_t>& eeprom) {
  const fx2image::BootImage b = fx2image::read_boot_image(eeprom);
  switch (b.boot) {
    case fx2image::Boot::firmware: {
      char pair[16];
      std::snprintf(pair, sizeof pair, "%04x:%04x", b.header->vendor, b.header->product);
      return std::string("firmware ") + pair;
    }
    case fx2image::Boot::bare_chip:
      return "the bare chip";
    case fx2image::Boot::never_enumerates:
      return "nothing (never enumerates)";
    default:
      return "the chip alone";
  }
}

bool count(const std::string& label, const std::string& command, Cut cut) {
  const int writes = interruption::write_requests(command);
  if (writes <= 0) {
    std::fprintf(stderr, "interruption_bench: %s does not remaster the board uncut\n", command.c_str());
    return false;
  }
  std::vector<int> requests;
  for (int n = 1; n <= writes; ++n) requests.push_back(n);
  requests.push_back(writes + 129);
  std::vector<interruption::Row> rows(requests.size());
  std::atomic<std::size_t> next{0};
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < std::max(2u, std::thread::hardware_concurrency()); ++t)
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < requests.size(); i = next++)
        rows[i] = interruption::run_row(command, cut, requests[i]);
    });
  for (std::thread& w : workers) w.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::map<std::string, int> after_cut;
  int lost = 0;
  for (const interruption::Row& r : rows) {
    ++after_cut[boots_as(r.kept)];
    lost += !r.saved;
  }
  std::printf(
      "%s, %s: %zu rows (%d writes, 1 in the read-back), %d boards lost, %.2f s; after the cut the board boots as",
      label.c_str(), cut == Cut::unplug ? "board pulled out" : "run killed", rows.size(), writes, lost, seconds);
  const char* separator = " ";
  for (const auto& [what, n] : after_cut) {
    std::printf("%s%s %d", separator, what.c_str(), n);
    separator = ", ";
  }
  std::printf("\n");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: interruption_bench LABEL=COMMAND...\n");
    return 2;
  }
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t equals = arg.find('=');
    const std::string label = equals == std::string::npos ? arg : arg.substr(0, equals);
    const std::string command = equals == std::string::npos ? arg : arg.substr(equals + 1);
    for (Cut cut : {Cut::unplug, Cut::kill}) ok = count(label, command, cut) && ok;
  }
  return ok ? 0 : 1;
}
