// One ordered record of calls, shared by the fakes of a test so that the
// order across the host and the interop library can be checked.
#pragma once

#include <mutex>
#include <string>
#include <vector>

class CallLog {
 public:
  void Add(std::string call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    calls.clear();
  }
  // Index of the first call equal to `call` at or after `from`, or -1.
  int IndexOf(const std::string& call, size_t from = 0) const {
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = from; i < calls.size(); ++i) {
      if (calls[i] == call) return static_cast<int>(i);
    }
    return -1;
  }

 private:
  mutable std::mutex mutex;        // guards calls
  std::vector<std::string> calls;  // guarded by mutex
};
