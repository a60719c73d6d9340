// The time of vellamor-board verify against a remaster of the example
// images, both built commands run whole: on the simulated board without
// the wait (the commands' own work), and over libusb against a board behind
// emulated usbfs with the real wait, fixed and polling. verify loads the
// RAM image and waits as a remaster does, then reads the EEPROM once where
// a remaster writes it and reads it back. Runs take turns, a remaster then
// a verify of what it wrote, so that a drift of the machine hits both alike.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "statistics.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_folder.h"
#include "tests/usbfs/emulated_bus.h"

namespace {

const std::vector<std::string> remaster_args{"morvane.bix", "morvane.iic", "/ser=BENCH0001"};
const std::vector<std::string> verify_args{"verify", "morvane.bix", "morvane.iic"};

// The wall time of one run, in seconds; a run that does not end as it
// should ends the bench.
double timed(const std::function<CommandRun()>& run, int status, const char* what) {
  const auto started = std::chrono::steady_clock::now();
  const CommandRun r = run();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (r.status != status) {
    std::fprintf(stderr, "board_verify_bench: %s ended with status %d:\n%s%s\n", what, r.status, r.out.c_str(),
                 r.err.c_str());
    std::exit(1);
  }
  return seconds;
}

struct Times {
  std::vector<double> remaster, verify;
};

void report(const char* attachment, const Times& t, double unit, const char* unit_name) {
  const double r = median(t.remaster), v = median(t.verify);
  std::printf("%s, median of %zu: remaster %.3f %s, verify %.3f %s, verify / remaster %.3f\n", attachment,
              t.remaster.size(), r * unit, unit_name, v * unit, unit_name, v / r);
}

}  // namespace

int main(int argc, char** argv) {
  usbfs::run_under_preload(argv);
  const int simulated_rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const int usbfs_rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  TempFolder folder;
  for (const char* name : {"morvane.bix", "morvane.iic"})
    std::filesystem::copy_file(std::filesystem::path(VELLAMOR_EXAMPLES) / name, folder.file(name));

  // The simulated board: a new board each round, remastered, then verified.
  const std::vector<std::string> sim{"VELLAMOR_BOARD=sim", "VELLAMOR_SIM=wait=0", "VELLAMOR_SIM_DIR=sim"};
  Times simulated;
  for (int r = 0; r < simulated_rounds; ++r) {
    std::filesystem::remove_all(folder.file("sim"));
    const RunOptions options{.env = sim, .folder = folder.path()};
    simulated.remaster.push_back(timed([&] { return run_vellamor(remaster_args, options); }, 0, "the remaster"));
    simulated.verify.push_back(timed([&] { return run_vellamor_board(verify_args, options); }, 0, "the verify"));
  }
  report("simulated board, wait=0", simulated, 1000, "ms");

  // Over usbfs: one new board each round, both ways of waiting.
  for (const char* reconnect : {"wait", "poll"}) {
    Times over_usbfs;
    for (int r = 0; r < usbfs_rounds; ++r) {
      usbfs::EmulatedBus bus(std::vector<usbfs::BoardSetup>(1));
      std::vector<std::string> env = bus.environment();
      env.push_back(std::string("VELLAMOR_RECONNECT=") + reconnect);
      const RunOptions options{.env = env, .folder = folder.path()};
      over_usbfs.remaster.push_back(timed([&] { return run_vellamor(remaster_args, options); }, 0, "the remaster"));
      over_usbfs.verify.push_back(timed([&] { return run_vellamor_board(verify_args, options); }, 0, "the verify"));
    }
    report(std::string("emulated usbfs, VELLAMOR_RECONNECT=").append(reconnect).c_str(), over_usbfs, 1, "s");
  }
  return 0;
}
