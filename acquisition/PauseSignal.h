// The acquisition thread's pause between cycles, which Shutdown can cut short.
// Nothing here throws: should the lock fail, the pause still lasts until its
// deadline, and a stop is still seen at the latest then.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/chrono.hpp>
#include <boost/core/noncopyable.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

class PauseSignal : private boost::noncopyable {
 public:
  using Clock = boost::chrono::steady_clock;

  // Sleeps until `deadline` on the monotonic clock. False when a stop was
  // requested, before or during the sleep.
  bool SleepUntil(Clock::time_point deadline) noexcept {
    try {
      boost::unique_lock<boost::mutex> lock(mutex);
      while (!stopRequested.load()) {
        if (woken.wait_until(lock, deadline) == boost::cv_status::timeout) return !stopRequested.load();
      }
      return false;
    } catch (...) {
      const auto left = deadline - Clock::now();
      if (left > Clock::duration::zero()) {
        std::this_thread::sleep_for(
            std::chrono::nanoseconds(boost::chrono::duration_cast<boost::chrono::nanoseconds>(left).count()));
      }
      return !stopRequested.load();
    }
  }

  void RequestStop() noexcept {
    try {
      boost::lock_guard<boost::mutex> lock(mutex);
      stopRequested.store(true);
      woken.notify_all();
    } catch (...) {
      stopRequested.store(true);
    }
  }

  void Reset() noexcept { stopRequested.store(false); }

 private:
  boost::mutex mutex;                // orders stopRequested with the wait
  boost::condition_variable woken;   // used with mutex
  std::atomic<bool> stopRequested{false};  // set under mutex, read under it by the sleeper
};
