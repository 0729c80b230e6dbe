// The acquisition thread: one background thread that carries all sensor data
// from the interop library to the devices. Each cycle it reconfigures the
// hardware when the first device asks for it, polls for a frame, hands each
// device its block, and pauses 10 ms from the end of the cycle's work. A
// poll that brought a frame is followed by the next at once, up to
// kFramesBeforePause frames in a run; the run then pauses until 10 ms after
// it began, so a backlog drains while the thread still yields the core.
//
// Stop means joined: Stop() wakes the thread out of its pause or a wait for a
// hand-off slot and returns once it has left its cycle, joined every delivery
// it started (but a delivery that is itself stopping it) and called
// kavren_stop(). Once Stop has begun, the thread starts no further delivery,
// so it waits for at most the one write per device already under way. Stop
// called on the thread itself (the host's Shutdown from a callback on it)
// only asks it to stop: the thread leaves its cycle when the callback
// returns, touches neither the host nor the interop library again, and is
// joined by the next Start or the library's clean-up.
#pragma once

#include <atomic>
#include <cstdint>

#include <boost/core/noncopyable.hpp>

#include "acquisition/PauseSignal.h"
#include "catalogue/DeviceCatalogue.h"
#include "device/DeviceList.h"
#include "host/HostInterfaces.h"
#include "host/PluginThread.h"
#include "interop/InteropApi.h"

class Acquisition : private boost::noncopyable {
 public:
  // The catalogue must not change while the thread runs; the device list
  // may, through its snapshots.
  Acquisition(InteropApi& interop, const std::atomic<MocapDigitalDevice::IHostServices*>& hostServices,
              const DeviceCatalogue& catalogue, const DeviceList& devices);
  // Stops the thread as Stop does.
  ~Acquisition();

  // Sets acquisitionRunning and starts the thread. Host threads only; does
  // nothing while a thread runs. Throws std::system_error when the thread
  // cannot be created.
  void Start();
  void Stop() noexcept;
  // The process exits on a thread of ours: the thread is asked to stop and
  // to leave the library unstopped, and nothing waits for it.
  void Abandon() noexcept;
  // Started and not yet stopped.
  bool Running() const noexcept { return started.load(); }
  // A thread that stopped itself and is not yet joined.
  bool ThreadLeft() const noexcept { return thread.Joinable(); }
  // The calling thread is the acquisition thread.
  bool OnItsThread() const noexcept { return thread.IsCurrent(); }
  // Cycles that ended in an exception since the last call.
  int64_t TakeFailedCycles() noexcept { return failedCycles.exchange(0); }

  static constexpr int64_t kPauseNanoseconds = 10000000;
  // Frames polled back to back before a pause, so a backlog drains faster
  // than frames arrive while the thread still yields the core.
  static constexpr int kFramesBeforePause = 8;
  // Frames handed over before a reconfiguration's stop beyond those the
  // clock says wait, and the most the clock is believed.
  static constexpr int64_t kFramesBeforeAStop = 64;
  static constexpr int64_t kMostFramesWaiting = 1 << 16;
  static constexpr int64_t kMostNanosBeforeAStop = 2'000'000'000;
  // Tests of the hand-over itself, where this machine's speed must not
  // decide how much of it there is.
  void LimitTheHandOverBeforeAStop(int64_t nanos) noexcept { mostNanosBeforeAStop.store(nanos); }

 private:
  static void Main(void* self) noexcept;
  void AcquisitionLoop() noexcept;
  // True when the poll brought a frame.
  bool Cycle(KavrenFrameBuf& frame);
  // One poll: a frame handed over to the devices as they are now, or an
  // empty queue noted; true for a frame.
  bool TakeFrame(KavrenFrameBuf& frame, const DeviceVector& list);
  void CountAgainstRealTime(const KavrenFrameBuf& frame, const DeviceVector& receivers, int64_t nowNanos) noexcept;
  static int64_t SteadyNanos() noexcept;
  static int64_t FramesWaiting(const DeviceVector& list, int64_t nowNanos) noexcept;
  void ReportFramesLeftAtAStop(const DeviceVector& list, int64_t taken) noexcept;
  MocapDigitalDevice::IHostServices* Host() const { return hostServices.load(); }

  InteropApi& interop;
  const std::atomic<MocapDigitalDevice::IHostServices*>& hostServices;
  const DeviceCatalogue& catalogue;  // unchanged while the thread runs
  const DeviceList& devices;         // snapshots: safe to read from any thread

  // Atomic: set and cleared on host threads (or by the thread itself, in a
  // Shutdown from a callback), tested by the thread before every step that
  // calls the host or the interop library.
  std::atomic<bool> acquisitionRunning{false};
  // Atomic: Start and Stop, which the host calls one at a time, also from
  // a callback on the thread.
  std::atomic<bool> started{false};
  PauseSignal pause;
  // The hardware has been configured in this run. Acquisition thread only
  // (reset by Start before the thread exists).
  bool configured = false;
  // The thread stops the library as it leaves; not when Shutdown ran on the
  // thread itself and closes the library before the thread gets there, nor
  // at a process exit. Atomic: set by Start before the thread exists,
  // cleared by Stop on the thread itself or by Abandon on any thread.
  std::atomic<bool> finalStop{true};
  // Cycles that ended in an exception. Atomic: counted by the thread, read by Stop.
  std::atomic<int64_t> failedCycles{0};
  // Atomic: set by a test on its thread, read by the acquisition thread.
  std::atomic<int64_t> mostNanosBeforeAStop{kMostNanosBeforeAStop};
  PluginThread thread;
};
