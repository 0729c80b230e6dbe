// Follows the first-sample index of one device's frames: each frame goes on
// where the previous one ended, except that a host restart (OpenSession,
// SoftwareStart) brings it back to 0. The plug-in's rule: the first frame
// whose write begins after the restart carries 0, and a write under way
// keeps its index but moves nothing of the new count. A frame takes its
// index a little before the host sees its write, so after a restart one
// frame may still carry the old count, and a frame at 0 that the restart
// reached while it was being written may be followed by 0 once more.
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
  // Frames that never reached the host: the plug-in's index passes over
  // their samples, so the next frame comes this much later.
  void PassOver(int64_t samplesPerChannel) { expected_ += samplesPerChannel; }
  IndexVerdict Next(int64_t firstSample, int32_t samplesPerChannel);
  int64_t Expected() const { return expected_; }

 private:
  int64_t expected_ = 0;  // a new device counts from 0
  bool restartPending_ = false;
  bool continuationAllowed_ = false;
  bool zeroAgainAllowed_ = false;  // the last frame was a restart's 0, which it may have reached in flight
};

}  // namespace hostsim
