// vellamor-board list beside a hands-free station: a run pinned to a port
// must never fail because somebody lists the boards at that moment.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/remaster_fixture.h"

namespace {

class ListBesideRuns : public Remaster {};

TEST_F(ListBesideRuns, NoPinnedRunFailsWhileTheBoardsAreListed) {
  constexpr int pinned_runs = 200;
  ASSERT_EQ(run({"a.bix", "b.iic", "/ser=1"}, "wait=0", {"VELLAMOR_PORT=1-1"}).status, 0);
  std::atomic<bool> done = false;
  std::atomic<int> listings = 0, listings_failed = 0;
  // Several loops, so that a listing is under way at most moments a run starts.
  std::vector<std::thread> listers;
  for (int i = 0; i < 4; ++i)
    listers.emplace_back([&] {
      while (!done) {
        const CommandRun l = run_board({"list"});
        ++listings;
        if (l.status != 0) ++listings_failed;
      }
    });
  int failed = 0;
  std::string first_failure;
  for (int i = 0; i < pinned_runs; ++i) {
    const CommandRun r = run({"a.bix", "b.iic", "/ser=1"}, "wait=0", {"VELLAMOR_PORT=1-1"});
    if (r.status == 0) continue;
    if (failed++ == 0) first_failure = r.err;
  }
  done = true;
  for (std::thread& t : listers) t.join();
  EXPECT_EQ(failed, 0) << "of " << pinned_runs << " pinned runs beside " << listings
                       << " listings; the first: " << first_failure;
  EXPECT_GT(listings, pinned_runs / 4) << "the listings ran beside the runs";
  EXPECT_EQ(listings_failed, 0);
}

}  // namespace
