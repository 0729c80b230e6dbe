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
  // Frames that wait in the sensor system by that count.
  int64_t FramesWaiting(int64_t nowNanos) const noexcept { return realTime.FramesWaiting(nowNanos); }
  // Samples per channel that never reached the plug-in, found so far. Any thread.
  int64_t SamplesNeverReached() const noexcept { return neverReached.load(); }

  // A trial's account. The host opened a trial (OpenSession) at `nowNanos`,
  // and closed it (CloseSession): when the device's samples fell short of
  // real time during it (lost in the sensor system's queue) or at its end
  // (still waiting there), one level-3 line says how many and what it means
  // for the device's timeline. A complete trial leaves no line. Any thread.
  void TrialOpened(int64_t nowNanos) noexcept;
  void TrialClosed(int64_t nowNanos) noexcept;
  // The sensor system stops with samples of the device still waiting, which
  // its stop throws away: one level-3 line says so. `handedOver`: frames
  // handed over just before (a reconfiguration's), or -1 at Shutdown. Any
  // thread.
  void StopThrowsAway(int64_t handedOver) noexcept;
  // Shutdown's account: what its stop throws away, and the sensor clock of
  // a trial the host left open. Any thread.
  void AtShutdown() noexcept;

  static constexpr int64_t kLossReportNanos = 10'000'000'000;
  // Behind real time by more than this, the sensor system's queue may be
  // overrunning: the lag is an error, said at once and then at most every
  // kLossReportNanos. A shorter lag that drains loses nothing: information.
  static constexpr int64_t kBacklogNanos = 1'000'000'000;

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
  // At a trial's end that lasted `trialNanos`: a sensor clock off beyond
  // SensorClockRate's bound is an error with the drift it means; a trial
  // long enough to measure it in that could not gets a line saying why.
  void SayClock(int64_t trialNanos) noexcept;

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
  RepeatLimiter backlogReports{kLossReportNanos};
  const int64_t backlogSamples;  // kBacklogNanos of samples per channel
  bool lagSaid = false;          // a lag line was logged since the last "caught up"
  bool backlogSaid = false;      // the backlog's error was logged since then
  // Atomic: found on the acquisition thread, read by Shutdown and CloseSession.
  std::atomic<int64_t> neverReached{0};
  // What had never reached the plug-in as the trial opened, and when it
  // opened (-1: no trial yet). Atomic: written by OpenSession, read by
  // CloseSession, on any host thread.
  std::atomic<int64_t> neverReachedAtOpen{0};
  std::atomic<int64_t> trialOpenedNanos{-1};
};
