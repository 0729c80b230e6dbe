// Waits until a condition holds, polling it every millisecond; false when it
// still does not hold after `limit`. For conditions other threads bring
// about, never as a measure of how long they take.
#pragma once

#include <chrono>
#include <thread>

namespace testing_support {

template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testing_support
