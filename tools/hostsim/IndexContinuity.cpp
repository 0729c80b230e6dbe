/*
 * Judges each frame's first index against the one expected and against any host restart still
 * unanswered. HostRestarted arms the flags, and Next uses them up frame by frame.
 */
#include "tools/hostsim/IndexContinuity.h"

namespace hostsim {

bool IsIndexFault(IndexVerdict verdict) {
  return verdict == IndexVerdict::kGap || verdict == IndexVerdict::kOverlap || verdict == IndexVerdict::kNotRestarted;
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

// Allows one more frame at the old count. With 100 expected and frames of 10, index 100 is an
// in-flight continuation; 110 after it is not restarted, while 0 is restarted.
void IndexContinuity::HostRestarted() {
  restartPending_ = true;
  continuationAllowed_ = true;
}

IndexVerdict IndexContinuity::Next(int64_t firstSample, int32_t samplesPerChannel) {
  IndexVerdict verdict;
  // The permission lasts for one frame: after a restart's 0 a second 0 still counts as restarted,
  // a third is an overlap.
  const bool zeroAgainAllowed = zeroAgainAllowed_;
  zeroAgainAllowed_ = false;
  if (restartPending_ && firstSample == 0) {
    restartPending_ = false;
    zeroAgainAllowed_ = true;
    verdict = IndexVerdict::kRestarted;
  } else if (restartPending_ && firstSample == expected_ && continuationAllowed_) {
    verdict = IndexVerdict::kInFlightContinuation;
    continuationAllowed_ = false;
  } else if (restartPending_ && firstSample == expected_) {
    // Report a restart the plug-in ignored once, then follow its count.
    verdict = IndexVerdict::kNotRestarted;
    restartPending_ = false;
  } else if (firstSample == expected_) {
    verdict = IndexVerdict::kContinues;
  } else if (firstSample == 0 && zeroAgainAllowed) {
    verdict = IndexVerdict::kRestarted;
  } else {
    // With 200 expected, 210 is a gap and 190 an overlap. Either one also ends the wait for a
    // restart.
    verdict = firstSample > expected_ ? IndexVerdict::kGap : IndexVerdict::kOverlap;
    restartPending_ = false;
  }
  // Follow the index as written, so that one fault is reported once.
  expected_ = firstSample + samplesPerChannel;
  return verdict;
}

}  // namespace hostsim
