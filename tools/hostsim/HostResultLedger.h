// The host's failure results, and the account of every one handed out, so
// that a result the plug-in never releases, or releases twice, is found.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "host/HostInterfaces.h"

namespace hostsim {

class HostResult final : public MocapDigitalDevice::IHostResult {
 public:
  explicit HostResult(std::string message) : message_(std::move(message)) {}
  const char* Message() override { return message_.c_str(); }
  // Kept alive after release so that a second release is counted, not a crash.
  void Release() override { releases_.fetch_add(1, std::memory_order_relaxed); }
  int ReleaseCount() const { return releases_.load(std::memory_order_relaxed); }

 private:
  const std::string message_;
  std::atomic<int> releases_{0};  // atomic: released on any plug-in thread, read by the host
};

struct ResultAccount {
  int64_t issued = 0;
  int64_t released = 0;  // released exactly once
  int64_t neverReleased = 0;
  int64_t releasedTwiceOrMore = 0;
};

class HostResultLedger {
 public:
  // A new result for a call that fails; the ledger keeps it.
  MocapDigitalDevice::IHostResult* Issue(const std::string& message);
  ResultAccount Account() const;

 private:
  mutable std::mutex resultsLock_;  // guards results_
  std::deque<std::unique_ptr<HostResult>> results_;
};

}  // namespace hostsim
