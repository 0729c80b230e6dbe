// Follows the first-sample index of one device's frames: each frame goes on
// where the previous one ended, except that a host restart (OpenSession,
// SoftwareStart) brings it back to 0. One frame already in flight at the
// restart may still carry the old count; one that already began at 0 may
// count as the restarted count's first frame.
#pragma once

#include <cstdint>

namespace hostsim {

enum class IndexVerdict {
  kContinues,
  kRestarted,
  kInFlightContinuation,
  kGap,           // samples skipped
  kOverlap,       // index repeated or went back: duplicate, or restart nobody asked for
  kNotRestarted,  // the host restarted the count and the plug-in carried on
};

bool IsIndexFault(IndexVerdict verdict);
const char* IndexVerdictName(IndexVerdict verdict);

class IndexContinuity {
 public:
  void HostRestarted();
  IndexVerdict Next(int64_t firstSample, int32_t samplesPerChannel);
  int64_t Expected() const { return expected_; }

 private:
  int64_t expected_ = 0;  // a new device counts from 0
  int64_t previousFirst_ = -1;  // first sample of the previous frame; none yet
  bool restartPending_ = false;
  bool continuationAllowed_ = false;
  bool restartMetAtZero_ = false;  // the allowed continuation went on from a frame at 0
};

}  // namespace hostsim
