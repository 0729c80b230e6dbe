// The outer loop of a stress suite: rounds with consecutive seeds, each under
// the hang watchdog, stopping at the first failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "tests/stress/HangWatchdog.h"
#include "tests/stress/StressSeed.h"

struct Tally {
  int64_t frames = 0;
  int64_t hostCalls = 0;
};

// Runs `round(index, seed, tally)` up to `rounds` times; returns the tally and
// the first seed (to print beside it).
template <typename Round>
Tally RunStressRounds(int rounds, const std::string& what, uint32_t& firstSeed, Round&& round) {
  firstSeed = StressSeed();
  HangWatchdog watchdog;
  Tally tally;
  for (int i = 0; i < rounds && !::testing::Test::HasFailure(); ++i) {
    const uint32_t seed = firstSeed + static_cast<uint32_t>(i);
    WatchedStep step(watchdog, what + " round with seed " + std::to_string(seed),
                     std::chrono::seconds(kSanitizedBuild ? 60 : 20));
    round(i, seed, tally);
  }
  EXPECT_GT(tally.frames, rounds) << "too few frames flowed for the run to show anything";
  return tally;
}
