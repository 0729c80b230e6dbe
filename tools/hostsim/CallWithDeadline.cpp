#include "tools/hostsim/CallWithDeadline.h"

#include <future>
#include <memory>
#include <thread>

namespace hostsim {

DeadlineOutcome CallWithDeadline(const std::function<void()>& call, std::chrono::milliseconds deadline) {
  // The promise is shared so that a thread that outlives this function still has it.
  auto finished = std::make_shared<std::promise<void>>();
  std::future<void> done = finished->get_future();
  const auto start = std::chrono::steady_clock::now();
  std::thread([call, finished] {
    call();
    finished->set_value();
  }).detach();
  DeadlineOutcome outcome;
  outcome.returned = done.wait_for(deadline) == std::future_status::ready;
  outcome.elapsedNanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  return outcome;
}

}  // namespace hostsim
