/*
 * Hands out raw pointers to results that the ledger owns until it is destroyed, and later sorts
 * them by how often each was released.
 */
#include "tools/hostsim/HostResultLedger.h"

namespace hostsim {

MocapDigitalDevice::IHostResult* HostResultLedger::Issue(const std::string& message) {
  auto result = std::make_unique<HostResult>(message);
  HostResult* raw = result.get();
  std::lock_guard<std::mutex> lock(resultsLock_);
  results_.push_back(std::move(result));
  return raw;
}

ResultAccount HostResultLedger::Account() const {
  std::lock_guard<std::mutex> lock(resultsLock_);
  ResultAccount account;
  for (const auto& result : results_) {
    ++account.issued;
    // Read once, so that a release arriving between the comparisons cannot make them judge two
    // different counts.
    const int releases = result->ReleaseCount();
    if (releases == 0) ++account.neverReleased;
    else if (releases == 1) ++account.released;
    else ++account.releasedTwiceOrMore;
  }
  return account;
}

}  // namespace hostsim
