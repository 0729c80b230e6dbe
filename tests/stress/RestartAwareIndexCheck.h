// Checks one device's first-sample indices while host threads restart its
// count (OpenSession, SoftwareStart) at any moment, concurrently with its
// deliveries.
//
// The plug-in's rule: a write takes its index when it begins; the first
// write that begins after a restart carries 0, and a write under way at the
// restart keeps its old index but does not move the new count on. The host
// side brackets every restart call with RestartBegins/RestartEnds and every
// WriteFrame with WriteBegins/WriteEnds; a write is seen a little after it
// took its index. From those counts alone it flags only what cannot happen
// whatever the timing:
//  - a device's first frame that does not start at 0;
//  - a frame that neither starts at 0 nor where the previous one ended;
//  - a frame at 0 when every restart begun so far had ended before the
//    frame before the previous one was done: no restart is left to explain it;
//  - a frame that goes on with the old count although a restart certainly
//    came after the previous frame took its index and ended before that
//    frame was done.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class RestartAwareIndexCheck {
 public:
  void RestartBegins() { restartsBegun.fetch_add(1); }
  void RestartEnds() { restartsEnded.fetch_add(1); }

  // Empty when the frame is consistent, else what is wrong with it.
  // `passedOver`: samples per channel of frames dropped since the previous
  // one, which the index passes over (or, with a restart between, partly).
  std::string WriteBegins(int64_t firstSample, int32_t samplesPerChannel, int64_t passedOver = 0);
  void WriteEnds();

 private:
  struct Write {
    bool atZero = false;
    uint64_t begunAtStart = 0;
    uint64_t begunAtEnd = 0;
    uint64_t endedAtEnd = 0;
  };

  // Atomic: bumped by host threads, read by delivery threads.
  std::atomic<uint64_t> restartsBegun{0};
  std::atomic<uint64_t> restartsEnded{0};

  // Delivery threads only, one write at a time: the caller serialises
  // WriteBegins/WriteEnds pairs under its own lock.
  bool haveFrame = false;
  int64_t expectedFirst = 0;
  int64_t currentFirst = 0;
  int32_t currentSamples = 0;
  Write current;
  Write previous;        // the write before the current one
  Write beforePrevious;  // the one before that
};
