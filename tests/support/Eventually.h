// Waits until a condition holds, polling it every millisecond; false when it
// still does not hold after `limit`. For conditions other threads bring
// about, never as a measure of how long they take.
#pragma once

#include <chrono>
#include <thread>

namespace testing_support {

// How long a test waits for what other threads bring about before it counts
// as never happening: a guard against a hang, so far beyond what any run
// takes, on a busy machine, under Wine or a sanitizer, that only a fault
// reaches it. A wait that returns at once costs nothing for being long.
constexpr int kLongestWaitMs = 60'000;

template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::milliseconds(kLongestWaitMs)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testing_support
