// A USBDEVICE on a simulated bus, and what a test reads back from it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "boardchoice/connection.h"
#include "simboard/simulation.h"
#include "simboard/state_files.h"
#include "tests/support/sim_settings.h"
#include "tests/support/stdout_capture.h"
#include "usbdevice/usbdevice.h"

// A RAM image for the simulated board, which then serves the EEPROM.
inline std::vector<uint8_t> loadable_firmware() { return std::vector<uint8_t>(512, 0x5A); }

// n bytes, each unlike its neighbours, varied by `seed`.
inline std::vector<uint8_t> varied_bytes(std::size_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + seed);
  return b;
}

struct SimBoard {
  explicit SimBoard(const char* settings) : SimBoard(settings_of(settings)) {}
  // For what the settings text refuses, such as control characters.
  explicit SimBoard(const sim::Settings& settings) : bus(settings, ""), board(&bus) {}

  std::vector<std::string> trace() {
    std::vector<std::string> lines;
    for (const sim::TraceEntry& e : bus.board(0).trace()) {
      std::string line = sim::trace_line(e);
      line.pop_back();  // as std::getline reads it from trace.log
      lines.push_back(line);
    }
    return lines;
  }

  // Connects quietly, for tests about what comes after.
  void connect() {
    capture_stdout();
    connect_board(board);
    captured_stdout();
  }

  // Loads `image`, lets it run and re-enumerate, and connects to what comes back.
  void boot_loaded_firmware(const std::vector<uint8_t>& image) {
    connect();
    board.hold_8051_reset();
    ASSERT_TRUE(board.write_8051_RAM(image.data(), static_cast<int32_t>(image.size())));
    board.release_8051_reset();
    board.renumerate();
    disconnect_board(board);
    connect();
  }

  sim::Simulation bus;
  USBDEVICE board;
};

// Runs `body`, which may end the process, in a child whose standard output
// goes to standard error, where the death test can read it.
#define EXPECT_EXIT_WITH_OUTPUT(body, status, output) \
  EXPECT_EXIT(                                        \
      {                                               \
        std::fflush(stdout);                          \
        dup2(2, 1);                                   \
        body;                                         \
        std::fflush(stdout);                          \
        std::_Exit(0);                                \
      },                                              \
      testing::ExitedWithCode(status), output)
