// Runs a call that may never return, such as a plug-in's Shutdown, on a
// thread of its own and waits for it no longer than a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace hostsim {

struct DeadlineOutcome {
  bool returned = false;
  int64_t elapsedNanos = 0;  // up to the return, or the deadline
};

// When the call misses the deadline its thread is left running: the caller
// must keep everything the call uses alive and must not unload its code.
DeadlineOutcome CallWithDeadline(const std::function<void()>& call, std::chrono::milliseconds deadline);

}  // namespace hostsim
