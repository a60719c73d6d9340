// Eight boards remastered side by side against one board alone, both with
// the command's real ten-second wait, over libusb against boards behind
// emulated usbfs: the command's own work, the serial-stage lock of one
// station file and the emulator's cost per transfer all count. Rounds take
// turns (one board first, then eight first), so a drift of the machine
// hits both alike.
//
// Pinned runs lock files named after their ports in the machine's lock
// folder: the boards stand on bus 9, which no test uses.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "tests/command/run_command.h"
#include "tests/usbfs/emulated_bus.h"

namespace {

constexpr int boards_side_by_side = 8;

// Wall time of one remaster per board, all started together; false when a
// run did not succeed.
bool remaster_side_by_side(int boards, const std::string& folder, double& seconds) {
  std::vector<usbfs::BoardSetup> setups(static_cast<std::size_t>(boards));
  for (int b = 0; b < boards; ++b) setups[static_cast<std::size_t>(b)].port = "9-" + std::to_string(b + 1);
  usbfs::EmulatedBus bus(setups);
  auto started = std::chrono::steady_clock::now();
  std::vector<std::future<CommandRun>> runs;
  for (int b = 0; b < boards; ++b) {
    std::vector<std::string> env = bus.environment();
    env.push_back("VELLAMOR_PORT=" + bus.port(b));
    env.push_back("VELLAMOR_LOCK_DIR=" + folder);
    const int spare = bus.spare_descriptors();
    runs.push_back(std::async(std::launch::async, [env, folder, spare] {
      return run_command(VELLAMOR_BINARY, {"morvane.bix", "morvane.iic"}, env, folder, std::nullopt, {},
                         std::chrono::milliseconds::zero(), spare);
    }));
  }
  bool all_good = true;
  for (int b = 0; b < boards; ++b) {
    CommandRun r = runs[static_cast<std::size_t>(b)].get();
    if (r.status != 0) {
      std::fprintf(stderr, "station_bench: the run at %s failed (status %d):\n%s%s\n", bus.port(b).c_str(), r.status,
                   r.out.c_str(), r.err.c_str());
      all_good = false;
    }
  }
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return all_good;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  usbfs::run_under_preload(argv);
  int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  if (rounds < 1) rounds = 1;
  TempFolder folder;
  for (const char* name : {"morvane.bix", "morvane.iic"})
    std::filesystem::copy_file(std::filesystem::path(VELLAMOR_EXAMPLES) / name, folder.file(name));
  folder.write("station.txt", std::string("7\n"));

  std::vector<double> one, eight;
  for (int r = 0; r < rounds; ++r) {
    double alone = 0, together = 0;
    bool ok = r % 2 ? remaster_side_by_side(boards_side_by_side, folder.path(), together) &&
                          remaster_side_by_side(1, folder.path(), alone)
                    : remaster_side_by_side(1, folder.path(), alone) &&
                          remaster_side_by_side(boards_side_by_side, folder.path(), together);
    if (!ok) return 1;
    std::printf("round %d: one board %.3f s, eight boards %.3f s, ratio %.3f\n", r + 1, alone, together,
                together / alone);
    one.push_back(alone);
    eight.push_back(together);
  }
  const double a = median(one), e = median(eight);
  std::printf("median of %d rounds: one board %.3f s, eight boards in parallel %.3f s, ratio %.3f (at most 1.2: %s)\n",
              rounds, a, e, e / a, e / a <= 1.2 ? "yes" : "NO");
  return 0;
}
