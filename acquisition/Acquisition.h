// The acquisition thread: one background thread that carries all sensor data
// from the interop library to the devices. Each cycle it reconfigures the
// hardware when the first device asks for it, polls for a frame, hands each
// device its block, and pauses 10 ms from the end of the cycle's work. A
// poll that brought a frame is followed by the next at once, up to
// kFramesBeforePause frames in a run; the run then pauses until 10 ms after
// it began, so a backlog drains while the thread still yields the core.
//
// Each Start begins a run of its own: a thread, its pause and the cycle it
// serves (device/Cycle.h). The thread calls the interop library and the host
// only while its cycle is open: every such call goes through the gates below,
// so a callback that ended the cycle (the host's Shutdown from inside it)
// needs no test after it. As it leaves a cycle that is stopping, the thread
// joins every delivery it started and finishes with the library as the
// cycle's ending says; a cycle already closed (finished by a Shutdown that
// ran on this very thread, or abandoned at exit) it leaves untouched.
//
// The lifecycle (acquisition/Lifecycle.h) decides when a cycle ends; Stop is
// the same path for tests and for a runner of its own.
#pragma once

#include <atomic>
#include <cstdint>

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "acquisition/PauseSignal.h"
#include "acquisition/RunGate.h"
#include "catalogue/DeviceCatalogue.h"
#include "device/Cycle.h"
#include "device/DeviceList.h"
#include "host/Clock.h"
#include "host/HostInterfaces.h"
#include "host/PluginThread.h"
#include "interop/InteropApi.h"

class Acquisition : private boost::noncopyable {
 public:
  // The catalogue must not change while a run reads it; the device list
  // may, through its snapshots.
  Acquisition(InteropApi& interop, const std::atomic<MocapDigitalDevice::IHostServices*>& hostServices,
              const DeviceCatalogue& catalogue, const DeviceList& devices, const Clock& clock = SteadyClock());
  // Stops the run as Stop does.
  ~Acquisition();

  // Starts a run for `cycle` (null: a cycle of its own). Does nothing while
  // a run's cycle is open. Throws std::system_error when the thread cannot
  // be created.
  void Start(boost::shared_ptr<Cycle> cycle = boost::shared_ptr<Cycle>());
  // Ends the run's cycle as an unload does and waits for its thread; called
  // on the thread itself, the thread calls the library no more.
  void Stop() noexcept;

  // The lifecycle's part, once `ending` left open (the caller cancels the
  // devices' hand-offs): the run's thread is woken and joined, and it joins
  // the deliveries and finishes with the library as it leaves. When the end
  // runs on that thread, which it released (PluginThread::ReleaseCurrent),
  // that leaving work is done right here instead, and the thread ends by
  // itself once its callback returns.
  void EndRun(const Cycle& ending) noexcept;
  // Wakes the run's thread out of its pause, to find its cycle closed.
  void Wake() noexcept;
  // A run was started and its thread has not been joined.
  bool HasThread() const noexcept;
  // A run whose cycle is open.
  bool Running() const noexcept;
  // A thread was started for `cycle`.
  bool Served(const Cycle& cycle) const noexcept;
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

 private:
  struct Run;
  static void Main(void* run) noexcept;
  void Loop(Run& run) noexcept;
  // True when the poll brought a frame.
  bool RunCycle(Run& run, KavrenFrameBuf& frame);
  enum class Poll { kFrame, kEmpty, kClosed };
  Poll TakeFrame(Run& run, KavrenFrameBuf& frame, const DeviceVector& list);
  void HandOverBeforeAStop(Run& run, KavrenFrameBuf& frame, const DeviceVector& list);
  void CountAgainstRealTime(const KavrenFrameBuf& frame, const DeviceVector& receivers, int64_t nowNanos) noexcept;
  static int64_t FramesWaiting(const DeviceVector& list, int64_t nowNanos) noexcept;
  static void ReportFramesLeftAtAStop(const DeviceVector& list, int64_t taken) noexcept;
  // The thread's last work in a cycle that is stopping.
  void Finish(Run& run) noexcept;
  boost::shared_ptr<Run> Current() const noexcept;

  InteropApi& interop;
  const std::atomic<MocapDigitalDevice::IHostServices*>& hostServices;
  const DeviceCatalogue& catalogue;  // unchanged while a run reads it
  const DeviceList& devices;         // snapshots: safe to read from any thread
  const Clock& clock;
  // The latest run. Read and written only through boost::atomic_load /
  // atomic_store: replaced by Start on a host thread (or on a run's own
  // thread, in a restart from a callback), read by any thread.
  boost::shared_ptr<Run> current;
  // Cycles that ended in an exception. Atomic: counted by the thread, read by Shutdown.
  std::atomic<int64_t> failedCycles{0};
};

// Shutdown's end of the interop library: kavren_stop, then kavren_close.
// The acquisition thread runs it as it leaves a cycle that Shutdown ends;
// Shutdown runs it itself when no thread ran. Nothing leaves it.
void CloseTheLibrary(InteropApi& interop, MocapDigitalDevice::IHostServices* host) noexcept;
