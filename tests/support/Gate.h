// A gate a fake's callback waits at until the test opens it: how a test
// holds a thread inside a call, and knows that it is there.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace testing_support {

class Gate {
 public:
  // On the held thread: says it has arrived, then waits until Open.
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    arrived.store(true);
    opened.wait(lock, [&] { return open; });
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      open = true;
    }
    opened.notify_all();
  }
  // A thread has reached Wait (and may have passed it since).
  bool Arrived() const { return arrived.load(); }

 private:
  std::mutex mutex;  // guards open
  std::condition_variable opened;
  bool open = false;
  std::atomic<bool> arrived{false};  // atomic: set by the held thread, read by the test
};

}  // namespace testing_support
