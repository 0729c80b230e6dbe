// Checks one device's first-sample indices while host threads restart its
// count (OpenSession, SoftwareStart) at any moment, concurrently with its
// deliveries.
//
// The host side brackets every restart call with RestartBegins/RestartEnds
// and every WriteFrame with WriteBegins/WriteEnds. From those counts alone it
// flags only what cannot happen whatever the timing:
//  - a device's first frame that does not start at 0;
//  - a frame that neither starts at 0 nor where the previous one ended;
//  - a frame at 0 when every restart begun so far had ended before the frame
//    before the previous one was written: one frame in flight may carry the
//    old count, but no restart is left to explain this one;
//  - a frame that goes on with the old count although a restart had ended
//    before the previous frame was written, and had begun only once the frame
//    after the last frame at 0 was being written: that restart must have
//    reached this frame. (A restart that comes while a frame at 0 is in
//    flight, or just after, may make that frame the new count's first.)
// Races narrower than these windows go unflagged rather than flagged wrongly.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class RestartAwareIndexCheck {
 public:
  void RestartBegins() { restartsBegun.fetch_add(1); }
  void RestartEnds() { restartsEnded.fetch_add(1); }

  // Empty when the frame is consistent, else what is wrong with it.
  std::string WriteBegins(int64_t firstSample, int32_t samplesPerChannel);
  void WriteEnds();

 private:
  // Atomic: bumped by host threads, read by delivery threads.
  std::atomic<uint64_t> restartsBegun{0};
  std::atomic<uint64_t> restartsEnded{0};

  // Delivery threads only, one write at a time: the caller serialises
  // WriteBegins/WriteEnds pairs under its own lock.
  bool haveFrame = false;
  int64_t expectedFirst = 0;
  int64_t currentFirst = 0;
  int32_t currentSamples = 0;
  uint64_t endedAtWriteStart = 0;          // the frame being written
  uint64_t endedAtPreviousWriteStart = 0;
  uint64_t endedAtPreviousWriteEnd = 0;
  uint64_t endedAtWriteEndBeforePrevious = 0;
  bool previousWasZero = false;
  uint64_t begunAtWriteAfterZero = 0;  // at the start of the write after the last frame at 0
};
