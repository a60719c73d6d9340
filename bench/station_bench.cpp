// Eight boards remastered side by side against one board alone, with the
// command's real ten-second wait and polling for the board
// (VELLAMOR_RECONNECT=poll), over libusb against boards behind emulated
// usbfs: the command's own work, the serial-stage lock of one station file
// and the emulator's cost per transfer all count. Rounds take turns (one
// board first, then eight first), so a drift of the machine hits both
// alike; each round runs both ways of reconnecting.
//
// Pinned runs lock files named after their ports in the bench's own folder.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "statistics.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_folder.h"
#include "tests/usbfs/emulated_bus.h"

namespace {

constexpr int boards_side_by_side = 8;

// Wall time of one remaster per board, all started together; false when a
// run did not succeed.
bool remaster_side_by_side(int boards, const std::string& folder, const char* reconnect, double& seconds) {
  std::vector<usbfs::BoardSetup> setups(static_cast<std::size_t>(boards));
  for (int b = 0; b < boards; ++b) setups[static_cast<std::size_t>(b)].port = "9-" + std::to_string(b + 1);
  usbfs::EmulatedBus bus(setups);
  auto started = std::chrono::steady_clock::now();
  std::vector<std::future<CommandRun>> runs;
  for (int b = 0; b < boards; ++b) {
    std::vector<std::string> env = bus.environment();
    env.push_back("VELLAMOR_PORT=" + bus.port(b));
    env.push_back("VELLAMOR_LOCK_DIR=" + folder);
    env.push_back(std::string("VELLAMOR_RECONNECT=") + reconnect);
    const int spare = bus.spare_descriptors();
    runs.push_back(std::async(std::launch::async, [env, folder, spare] {
      return run_vellamor({"morvane.bix", "morvane.iic"}, {.env = env, .folder = folder, .spare_descriptors = spare});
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

}  // namespace

int main(int argc, char** argv) {
  usbfs::run_under_preload(argv);
  int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  if (rounds < 1) rounds = 1;
  TempFolder folder;
  for (const char* name : {"morvane.bix", "morvane.iic"})
    std::filesystem::copy_file(std::filesystem::path(VELLAMOR_EXAMPLES) / name, folder.file(name));
  folder.write("station.txt", std::string("7\n"));

  struct Mode {
    const char* reconnect;
    std::vector<double> one, eight;
  };
  Mode modes[] = {{"wait", {}, {}}, {"poll", {}, {}}};
  for (int r = 0; r < rounds; ++r) {
    for (Mode& m : modes) {
      double alone = 0, together = 0;
      bool ok = r % 2 ? remaster_side_by_side(boards_side_by_side, folder.path(), m.reconnect, together) &&
                            remaster_side_by_side(1, folder.path(), m.reconnect, alone)
                      : remaster_side_by_side(1, folder.path(), m.reconnect, alone) &&
                            remaster_side_by_side(boards_side_by_side, folder.path(), m.reconnect, together);
      if (!ok) return 1;
      std::printf("round %d, %s: one board %.3f s, eight boards %.3f s, ratio %.3f\n", r + 1, m.reconnect, alone,
                  together, together / alone);
      m.one.push_back(alone);
      m.eight.push_back(together);
    }
  }
  double added[2];
  for (int i = 0; i < 2; ++i) {
    const double a = median(modes[i].one), e = median(modes[i].eight);
    added[i] = e - a;
    std::printf("median of %d rounds, %s: one board %.3f s, eight boards in parallel %.3f s, %.3f s more, ratio %.3f\n",
                rounds, modes[i].reconnect, a, e, e - a, e / a);
  }
  std::printf("wait: eight take at most 1.2 times one: %s\n",
              median(modes[0].eight) / median(modes[0].one) <= 1.2 ? "yes" : "NO");
  std::printf(
      "poll: one board %.3f s (at most 1.5 s: %s); eight add %.3f s over one, the wait's %.3f s (no more: %s)\n",
      median(modes[1].one), median(modes[1].one) <= 1.5 ? "yes" : "NO", added[1], added[0],
      added[1] <= added[0] ? "yes" : "NO");
  return 0;
}
