// The faults that the host side of a stress run saw, from whichever thread
// saw them. The first few are kept word for word; all are counted.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

class FaultRecord {
 public:
  void Add(std::string fault) {
    std::lock_guard<std::mutex> lock(mutex);
    ++count;
    if (kept.size() < kKept) kept.push_back(std::move(fault));
  }
  size_t Count() const {
    std::lock_guard<std::mutex> lock(mutex);
    return count;
  }
  // The kept faults, one per line, for a test's failure message.
  std::string Text() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::string text;
    for (const auto& fault : kept) text += fault + "\n";
    if (count > kept.size()) text += "... and " + std::to_string(count - kept.size()) + " more\n";
    return text;
  }

 private:
  static constexpr size_t kKept = 20;
  mutable std::mutex mutex;  // guards kept and count
  std::vector<std::string> kept;
  size_t count = 0;
};
