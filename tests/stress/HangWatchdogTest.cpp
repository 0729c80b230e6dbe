/*
 * Covers both outcomes of a watched step: one past its limit ends the process with status 1 and
 * the stacks, one done in time leaves it running.
 */
#include "tests/stress/HangWatchdog.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace {

TEST(HangWatchdogDeathTest, AStepPastItsLimitEndsTheProcessWithTheStacks) {
  // This style runs the statement in a freshly executed copy of the program. The pattern below
  // accepts gdb's "#0 " or the "waits in" of the /proc listing.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        HangWatchdog watchdog;
        WatchedStep step(watchdog, "a blocked step", std::chrono::seconds(1));
        std::mutex mutex;
        std::condition_variable never;
        std::unique_lock<std::mutex> lock(mutex);
        never.wait(lock, [] { return false; });
      },
      ::testing::ExitedWithCode(1), "HANG: a blocked step did not finish.*(#0 |waits in).*HANG: a blocked step");
}

TEST(HangWatchdog, AStepDoneInTimeLetsTheProcessGoOn) {
  HangWatchdog watchdog;
  { WatchedStep step(watchdog, "a quick step", std::chrono::seconds(1)); }
  // Past the disarmed deadline: a watchdog that still fired would end this test with status 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  SUCCEED();
}

}  // namespace
