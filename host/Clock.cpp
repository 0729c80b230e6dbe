#include "host/Clock.h"

#include <new>

#include <boost/chrono.hpp>

namespace {

class BoostSteadyClock final : public Clock {
 public:
  int64_t NowNanos() const noexcept override {
    return boost::chrono::duration_cast<boost::chrono::nanoseconds>(
               boost::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void WaitUntil(boost::unique_lock<boost::mutex>& lock, boost::condition_variable& woken,
                 int64_t deadlineNanos) const override {
    const boost::chrono::steady_clock::time_point deadline{boost::chrono::nanoseconds(deadlineNanos)};
    woken.wait_until(lock, deadline);
  }
};

}  // namespace

const Clock& SteadyClock() noexcept {
  // Made in storage of the library's own and never destroyed: a thread of
  // ours may read it while the library's clean-up runs, after the static
  // destructors of objects made later than that clean-up's.
  alignas(BoostSteadyClock) static unsigned char storage[sizeof(BoostSteadyClock)];
  static const Clock* const clock = new (storage) BoostSteadyClock();
  return *clock;
}
