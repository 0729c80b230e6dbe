// The monotonic clock behind every pause, time limit and count against real
// time in the plug-in: the platform behind a small interface, so that tests
// pass a clock they drive and no product code carries a switch for them.
//
// Times are nanoseconds on the clock's own scale; only differences mean
// anything. Nothing here throws.
#pragma once

#include <cstdint>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

class Clock {
 public:
  virtual ~Clock() = default;

  virtual int64_t NowNanos() const noexcept = 0;
  // Waits on `woken` (its `lock` held) until the clock reaches `deadlineNanos`
  // or `woken` is notified; may return sooner, so the caller tests its own
  // condition again. Throws what the condition variable throws.
  virtual void WaitUntil(boost::unique_lock<boost::mutex>& lock, boost::condition_variable& woken,
                         int64_t deadlineNanos) const = 0;
};

// Boost's steady clock: the product's clock everywhere. One instance for the
// process, statically initialised and never destroyed.
const Clock& SteadyClock() noexcept;
