// A clock the test drives, in place of the product's steady clock: its time
// moves only when the test advances it, and, unless made to stand still
// while the product sleeps, by as much as each of the product's sleeps asks.
// A sleep on it takes at most a millisecond of the machine's time (so the
// sleeping thread still yields), and none of the machine's speed shows in
// what the product measures.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "host/Clock.h"

class ManualClock final : public Clock {
 public:
  enum class Sleeps {
    kAdvanceIt,  // a sleep moves the clock on to its deadline
    kWaitForIt,  // a sleep ends only once the test has advanced the clock that far
  };

  explicit ManualClock(Sleeps sleeps = Sleeps::kAdvanceIt) : sleeps(sleeps) {}

  int64_t NowNanos() const noexcept override { return now.load(); }
  void Advance(std::chrono::nanoseconds by) noexcept { now.fetch_add(by.count()); }

  void WaitUntil(boost::unique_lock<boost::mutex>& lock, boost::condition_variable& woken,
                 int64_t deadlineNanos) const override {
    if (sleeps == Sleeps::kAdvanceIt) {
      int64_t seen = now.load();
      while (seen < deadlineNanos && !now.compare_exchange_weak(seen, deadlineNanos)) {
      }
    }
    woken.wait_for(lock, boost::chrono::milliseconds(1));
  }

 private:
  const Sleeps sleeps;
  // Atomic: advanced by the test's threads and by the product's sleeps, read by every thread.
  mutable std::atomic<int64_t> now{1'000'000'000'000};
};
