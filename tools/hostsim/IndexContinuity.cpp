#include "tools/hostsim/IndexContinuity.h"

namespace hostsim {

bool IsIndexFault(IndexVerdict verdict) {
  return verdict == IndexVerdict::kGap || verdict == IndexVerdict::kOverlap ||
         verdict == IndexVerdict::kNotRestarted;
}

const char* IndexVerdictName(IndexVerdict verdict) {
  switch (verdict) {
    case IndexVerdict::kContinues: return "continues";
    case IndexVerdict::kRestarted: return "restarted";
    case IndexVerdict::kInFlightContinuation: return "in-flight continuation";
    case IndexVerdict::kGap: return "gap";
    case IndexVerdict::kOverlap: return "overlap";
    case IndexVerdict::kNotRestarted: return "not restarted";
  }
  return "?";
}

void IndexContinuity::HostRestarted() {
  restartPending_ = true;
  continuationAllowed_ = true;
  restartMetAtZero_ = false;
}

IndexVerdict IndexContinuity::Next(int64_t firstSample, int32_t samplesPerChannel) {
  IndexVerdict verdict;
  if (restartPending_ && firstSample == 0) {
    restartPending_ = false;
    verdict = IndexVerdict::kRestarted;
  } else if (restartPending_ && firstSample == expected_ && continuationAllowed_) {
    verdict = IndexVerdict::kInFlightContinuation;
    continuationAllowed_ = false;
    // Went on from a frame at 0: that frame may have been the restarted
    // count's first, and then the count simply goes on.
    restartMetAtZero_ = previousFirst_ == 0;
  } else if (restartPending_ && firstSample == expected_ && restartMetAtZero_) {
    verdict = IndexVerdict::kContinues;
    restartPending_ = false;
  } else if (restartPending_ && firstSample == expected_) {
    // Report a restart the plug-in ignored once, then follow its count.
    verdict = IndexVerdict::kNotRestarted;
    restartPending_ = false;
  } else if (firstSample == expected_) {
    verdict = IndexVerdict::kContinues;
  } else {
    verdict = firstSample > expected_ ? IndexVerdict::kGap : IndexVerdict::kOverlap;
    restartPending_ = false;
  }
  // Follow the index as written, so that one fault is reported once.
  expected_ = firstSample + samplesPerChannel;
  previousFirst_ = firstSample;
  return verdict;
}

}  // namespace hostsim
