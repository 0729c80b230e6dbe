// The acquisition thread's pause between cycles, which the end of its cycle
// cuts short. Nothing here throws: should the lock fail, the pause still
// lasts until its deadline, and the end is still seen at the latest then.
#pragma once

#include <chrono>
#include <thread>

#include <boost/core/noncopyable.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "device/Cycle.h"
#include "host/Clock.h"

class PauseSignal : private boost::noncopyable {
 public:
  // Throws what the mutex and condition variable throw when made.
  PauseSignal(const Clock& clock, const Cycle& cycle) : clock(clock), cycle(cycle) {}

  // Sleeps until `deadlineNanos` on the clock. False when the cycle is no
  // longer open, before or during the sleep.
  bool SleepUntil(int64_t deadlineNanos) noexcept {
    try {
      boost::unique_lock<boost::mutex> lock(mutex);
      while (cycle.Open()) {
        if (clock.NowNanos() >= deadlineNanos) return true;
        clock.WaitUntil(lock, woken, deadlineNanos);
      }
      return false;
    } catch (...) {
      const int64_t left = deadlineNanos - clock.NowNanos();
      if (left > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(left));
      return cycle.Open();
    }
  }

  // After the cycle left open: the sleeper wakes at once. The lock orders
  // the cycle's change with the sleeper's test of it.
  void Wake() noexcept {
    try {
      boost::lock_guard<boost::mutex> lock(mutex);
      woken.notify_all();
    } catch (...) {
    }
  }

 private:
  const Clock& clock;
  const Cycle& cycle;
  boost::mutex mutex;               // orders the cycle's change with the sleeper's test
  boost::condition_variable woken;  // used with mutex
};
