// Whether a device keeps up with real time: the samples it was handed
// against the samples its declared rate accounts for on the monotonic clock.
//
// The sensor system's records carry no frame numbers, so a frame it lost
// before the plug-in polled it (an overrun of its queue while the plug-in
// fell behind) is invisible in the frames themselves: the device's index
// runs on without a gap, and every later sample sits early in the host's
// timeline. The clock shows it. Each poll that came back empty (nothing
// waiting) opens a window; at the next one, the frames that became ready in
// between were all handed over, and their samples must match the time from
// the window's start to the last frame's arrival within a frame or so. A
// deficit beyond that, and beyond what a sensor clock off by a few hundred
// ppm explains, is samples that never reached the plug-in. Within a window
// the same count tells how far behind real time the device is while frames
// wait. A system that makes no frames (waiting for a start signal, stopped)
// only opens windows without frames: nothing is found there.
//
// Acquisition thread only, but for what a member says any thread may read;
// nothing allocates, formats, locks or throws. The caller logs what the
// findings say.
#pragma once

#include <cstdint>

#include "device/Published.h"
#include "device/SensorClockRate.h"

class RealTimeCheck {
 public:
  // `samplesPerFrame` per channel at `sampleRate` Hz; without a usable rate
  // nothing is ever found.
  RealTimeCheck(double sampleRate, int32_t samplesPerFrame) noexcept;

  // The hardware started at `nowNanos`: the count begins there, so that a
  // host slow from the first frame on, which leaves no poll empty until the
  // end, is still measured.
  void StartedAt(int64_t nowNanos) noexcept {
    anchored = true;
    anchorNanos = nowNanos;
    handed = 0;
    behind = false;
    lastLag = 0;
    waiting.Write(Waiting());
    counted = 0;
    fresh = false;
    clockRate.NewSeries();
  }

  // A frame of `samples` per channel reached the plug-in at `nowNanos`.
  // True when the device has just fallen behind real time by more than
  // kBehindFrames (frames wait in the sensor system).
  bool FrameArrived(int64_t nowNanos, int64_t samples) noexcept;

  struct AtEmptyPoll {
    int64_t newlyMissing = 0;  // samples that never reached the plug-in, found now
    bool caughtUp = false;     // it was behind real time and no longer is
  };
  // A poll came back empty at `nowNanos`: nothing waits in the sensor system.
  AtEmptyPoll QueueEmpty(int64_t nowNanos) noexcept;

  // Frames the rate accounts for by `nowNanos` and not yet handed over: what
  // waits in the sensor system, as far as the clock tells (0 before the
  // count began or without a usable rate).
  int64_t FramesWaiting(int64_t nowNanos) const noexcept;

  // What waited in the sensor system as the last frame came, by the clock:
  // samples per channel the rate accounts for and not handed over, and what
  // the figure may be off by. Samples lost in its queue count here too, as
  // nothing tells them apart until a poll finds the queue empty; that poll
  // sets it to 0. Any thread.
  struct Waiting {
    int64_t samples = 0;
    int64_t uncertainty = 0;
    int64_t behindBeyond = 0;  // more than this is a lag, not the poll's own delay
  };
  Waiting WaitingAtLastFrame() const noexcept { return waiting.Read(); }
  // The sensor clock's rate against the monotonic clock, measured from the
  // frames that came fresh, right after an empty poll (see SensorClockRate).
  // Any thread.
  SensorClockRate::Estimate ClockRate() const noexcept { return clockEstimate.Read(); }
  // The lag behind real time, in samples per channel, as the last frame came.
  int64_t LastLag() const noexcept { return lastLag; }

  // Samples per channel that never reached the plug-in, found so far.
  int64_t Missing() const noexcept { return missing; }
  // The largest lag behind real time since the last call, in samples.
  int64_t TakeLargestLag() noexcept;
  bool Behind() const noexcept { return behind; }
  double SampleRate() const noexcept { return rate; }

  // Beyond this many frames of lag the device counts as behind real time,
  // until the next empty poll.
  static constexpr int64_t kBehindFrames = 5;
  // A deficit beyond this many frames, and beyond kClockTolerancePpm of the
  // samples counted, is loss.
  static constexpr int64_t kLossFrames = 2;
  static constexpr int64_t kClockTolerancePpm = 300;

 private:
  // Samples the rate accounts for from the window's start to `nowNanos`,
  // less those handed over in it.
  int64_t Lag(int64_t nowNanos) const noexcept;
  int64_t Tolerance(int64_t frames) const noexcept;

  const double rate;
  const int64_t frameSamples;
  bool anchored = false;
  int64_t anchorNanos = 0;       // the empty poll that opened the window
  int64_t lastArrivalNanos = 0;  // the window's last frame
  int64_t handed = 0;            // samples per channel in the window
  int64_t missing = 0;           // found missing in all
  bool behind = false;
  int64_t largestLag = 0;
  int64_t lastLag = 0;
  // Samples per channel made since the hardware started, as far as the
  // count knows (handed over, or found lost), and whether the next frame
  // comes right after an empty poll: the sensor clock's measure.
  int64_t counted = 0;
  bool fresh = false;
  SensorClockRate clockRate;
  // Written here at every frame and empty poll (the clock's at a fresh
  // frame); read by the host's calls that account for a trial.
  Published<Waiting> waiting;
  Published<SensorClockRate::Estimate> clockEstimate;
};
