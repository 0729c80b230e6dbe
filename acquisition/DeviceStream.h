// One device's stream of frames: the state that only the acquisition thread
// and the device's delivery threads touch, and the reports about it. It
// lives in its device (vDevice::stream) for the device's lifetime; nothing
// outside acquisition/ reads or writes it.
//
// The hand-off carries each frame to a delivery thread of its own, which
// writes it to the host through the device's context (DeliveryMain). Every
// frame that does not reach the host is counted and passed over by the
// sample index (DropFrame); a wait for the slot longer than a frame is
// reported (SlotWaited); the frames that reach the plug-in are counted
// against real time (FrameReached, NothingWaiting; see RealTimeCheck).
// Acquisition thread only unless a member says otherwise; nothing is
// formatted or allocated while nothing is wrong.
#pragma once

#include <atomic>
#include <cstdint>

#include <boost/core/noncopyable.hpp>

#include "device/DeviceFaults.h"
#include "device/DeviceLog.h"
#include "device/FrameHandOff.h"
#include "device/RealTimeCheck.h"
#include "device/RepeatLimiter.h"
#include "device/SampleClock.h"
#include "host/Clock.h"

class vDevice;

class DeviceStream : private boost::noncopyable {
 public:
  // `log` and `sampleClock` are the device's own and outlive the stream.
  // Throws what the hand-off slot's lock throws when made.
  DeviceStream(DeviceLog& log, SampleClock& sampleClock, const Clock& clock, double sampleRate,
               int32_t samplesPerChannel);

  // The delivery thread's entry, with the vDevice as its argument: writes
  // the frame in flight to the host, moves the sample count on and frees
  // the hand-off slot; then lets go of its share in the device.
  static void DeliveryMain(void* device) noexcept;

  // A frame of `samples` samples per channel that does not reach the host:
  // counted, and passed over by the sample index, so the next frame carries
  // its true index. The first of each kind is logged at once (`format`);
  // while drops go on, a line with the running totals comes at most every
  // kLossReportNanos.
#if defined(__GNUC__)
  __attribute__((format(printf, 4, 5)))
#endif
  void DropFrame(DeviceFault fault, int32_t samples, const char* format, ...) noexcept;
  // The acquisition thread waited `nanos` for this device's slot. A wait
  // longer than a frame means a write holds everything back while frames
  // pile up in the sensor system: logged at level 1 at once, then at most
  // every kLossReportNanos while it goes on. `writeNanos`: how long the
  // write that held the slot took (LastWriteNanos read as the slot was
  // taken, before the next delivery can replace it).
  void SlotWaited(int64_t nanos, int64_t writeNanos) noexcept;
  int64_t LastWriteNanos() const noexcept { return lastWriteNanos.load(); }
  // The stream's clock, for the times of its hand-off.
  int64_t Now() const noexcept { return clock.NowNanos(); }

  // The device against real time (see RealTimeCheck): a frame of `samples`
  // per channel reached the plug-in, or a poll came back empty, at
  // `nowNanos`. Lost samples, a lag behind real time and its end are logged.
  void FrameReached(int64_t nowNanos, int64_t samples) noexcept;
  void NothingWaiting(int64_t nowNanos) noexcept;
  // The hardware was configured and started at `nowNanos`: the count
  // begins afresh there.
  void RealTimeStartedAt(int64_t nowNanos) noexcept { realTime.StartedAt(nowNanos); }
  // Frames that wait in the sensor system by that count, and the time their
  // samples span.
  int64_t FramesWaiting(int64_t nowNanos) const noexcept { return realTime.FramesWaiting(nowNanos); }
  double FramesMs(int64_t frames) const noexcept {
    return realTime.SampleRate() > 0 ? static_cast<double>(frames * samplesPerChannel) / realTime.SampleRate() * 1e3
                                     : 0.0;
  }
  // Samples per channel that never reached the plug-in, found so far. Any thread.
  int64_t SamplesNeverReached() const noexcept { return neverReached.load(); }

  static constexpr int64_t kLossReportNanos = 10'000'000'000;

  // The slot, the frame it hands over and the delivery threads; the slot is
  // the one mechanism that keeps one frame in flight per device.
  FrameHandOff handOff;
  // Frames that did not reach the host, and their samples per channel.
  // Atomic: counted on the acquisition thread, read at Shutdown.
  std::atomic<int64_t> framesDropped{0};
  std::atomic<int64_t> samplesDropped{0};
  // One frame's duration, from instantiation; 0 when the rate gives none.
  const int64_t framePeriodNanos;

 private:
  static void DeliverFrame(vDevice& device) noexcept;

  DeviceLog& log;
  SampleClock& sampleClock;
  const Clock& clock;
  const int32_t samplesPerChannel;
  // How long the last WriteFrame took, in ns. Atomic: written by a delivery
  // before it frees the slot, read by the acquisition thread after it took
  // the slot again.
  std::atomic<int64_t> lastWriteNanos{0};
  // The reports of ongoing loss and slow writes.
  RepeatLimiter dropTotals{kLossReportNanos};
  RepeatLimiter slowHost{kLossReportNanos};
  int64_t longWaits = 0;         // since the last report
  int64_t longestWaitNanos = 0;  // since the last report
  // The count against real time, and the reports of loss before the
  // plug-in and of lag.
  RealTimeCheck realTime;
  RepeatLimiter lossReports{kLossReportNanos};
  RepeatLimiter lagReports{kLossReportNanos};
  bool lagSaid = false;  // a lag line was logged since the last "caught up"
  // Atomic: found on the acquisition thread, read by Shutdown.
  std::atomic<int64_t> neverReached{0};
};
