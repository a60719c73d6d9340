// Every moment a remaster's EEPROM work can be cut at, on the simulated
// board: at each of its EEPROM requests (the 257 writes of an 8192-byte
// image, and one in the read-back) the board leaves the bus, or the run is
// killed with SIGKILL, as a pulled cable or a power cut of the host would
// do it (tests/support/interruption.h). Plugged in again, the board boots
// from what its EEPROM holds, and a run pinned to its port must remaster
// it. After the cut the EEPROM holds what a real one would: every block the
// board acknowledged, nothing of the request it was cut in.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/support/console.h"
#include "tests/support/interruption.h"
#include "tests/support/remaster_fixture.h"

namespace {

using interruption::Cut;

constexpr int writes = 257;            // byte 0 erased, 255 blocks from 32 up, the first block
constexpr int in_the_read_back = 386;  // the read-back's 129th request, half way
constexpr int image_size = 8192;

// How far stage 6 got before request `n` was cut, as eeprom_after_write reads it.
int reached_before(int n) {
  if (n == 1) return 0;
  if (n < writes) return 32 * (n - 1);
  return n == writes ? all_but_first_block : image_size;
}

// What the rescue's first connection finds.
std::string came_up_as(const interruption::Row& row) {
  const std::string connection = row.rescue.out.substr(banner().size());
  const bool bare = row.rescue.err.starts_with(bare_chip_line("1-1"));
  if (bare) return "the bare chip";
  if (connection.starts_with(maker_found())) return "the maker's board";
  if (connection.starts_with(instrument_found("CUT"))) return "the instrument";
  return "something else";
}

std::string expected_to_come_up_as(int n) {
  if (n == 1) return "the maker's board";
  return n <= writes ? "the bare chip" : "the instrument";
}

// What is wrong with row `n`; empty when it holds.
std::vector<std::string> faults(Cut cut, int n, const interruption::Row& row) {
  std::vector<std::string> f;
  if (cut == Cut::kill && row.cut.signal != SIGKILL) f.push_back("the run was not killed");
  if (cut == Cut::unplug && row.cut.status != 1)
    f.push_back("the cut run ended with " + std::to_string(row.cut.status));
  const std::vector<uint8_t> image = stamped(interruption::instrument_image(), interruption::placeholder_at, "CUT");
  if (row.kept != eeprom_after_write(Remaster::new_board_eeprom(), image, reached_before(n)))
    f.push_back("the EEPROM does not hold what the board acknowledged");
  if (came_up_as(row) != expected_to_come_up_as(n))
    f.push_back("it came up as " + came_up_as(row) + ", not " + expected_to_come_up_as(n));
  if (!row.saved) f.push_back("the pinned run did not remaster it:\n" + row.rescue.out + row.rescue.err);
  return f;
}

}  // namespace

namespace interruption {
void PrintTo(Cut cut, std::ostream* os) { *os << name(cut); }
}  // namespace interruption

namespace {

class Interruption : public testing::TestWithParam<Cut> {};

TEST_P(Interruption, EveryRowEndsRemastered) {
  const Cut cut = GetParam();
  std::vector<int> requests;
  for (int n = 1; n <= writes; ++n) requests.push_back(n);
  requests.push_back(in_the_read_back);
  std::vector<std::vector<std::string>> found(requests.size());
  std::vector<char> saved(requests.size());  // not vector<bool>: each worker writes its own elements
  std::atomic<std::size_t> next{0};
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < std::max(2u, std::thread::hardware_concurrency()); ++t)
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < requests.size(); i = next++) {
        const interruption::Row row = interruption::run_row(vellamor_binary(), cut, requests[i]);
        found[i] = faults(cut, requests[i], row);
        saved[i] = row.saved;
      }
    });
  for (std::thread& w : workers) w.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  for (std::size_t i = 0; i < requests.size(); ++i)
    for (const std::string& f : found[i])
      ADD_FAILURE() << interruption::name(cut) << " at request " << requests[i] << ": " << f;
  const long lost = std::count(saved.begin(), saved.end(), 0);
  std::printf("%s at each of %zu EEPROM requests: %ld boards lost, %.2f s\n", interruption::name(cut), requests.size(),
              lost, seconds);
  EXPECT_EQ(lost, 0);
}

INSTANTIATE_TEST_SUITE_P(Cuts, Interruption, testing::Values(Cut::unplug, Cut::kill),
                         [](const testing::TestParamInfo<Cut>& info) {
                           return std::string(info.param == Cut::unplug ? "BoardPulledOut" : "RunKilled");
                         });

}  // namespace
