// The acquisition thread's pause between cycles, which Shutdown can cut short.
#pragma once

#include <boost/chrono.hpp>
#include <boost/core/noncopyable.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

class PauseSignal : private boost::noncopyable {
 public:
  using Clock = boost::chrono::steady_clock;

  // Sleeps until `deadline` on the monotonic clock. False when a stop was
  // requested, before or during the sleep.
  bool SleepUntil(Clock::time_point deadline) {
    boost::unique_lock<boost::mutex> lock(mutex);
    while (!stopRequested) {
      if (woken.wait_until(lock, deadline) == boost::cv_status::timeout) return !stopRequested;
    }
    return false;
  }

  void RequestStop() {
    boost::lock_guard<boost::mutex> lock(mutex);
    stopRequested = true;
    woken.notify_all();
  }

  void Reset() {
    boost::lock_guard<boost::mutex> lock(mutex);
    stopRequested = false;
  }

 private:
  boost::mutex mutex;                // guards stopRequested
  boost::condition_variable woken;   // used with mutex
  bool stopRequested = false;        // guarded by mutex
};
