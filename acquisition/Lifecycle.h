// The one owner of the plug-in's lifecycle: which cycle the plug-in is in
// (device/Cycle.h), whether acquisition runs for it, and the one path that
// ends it, whoever asks (the host's thread, or a callback on one of ours).
//
// Phases, read off the current cycle and its run:
//   idle       the cycle is open and no acquisition runs for it
//   streaming  the cycle is open and its acquisition thread runs
//   stopping   a Shutdown (or the unload's clean-up) ends the cycle
//   (then idle again, in a new cycle; or abandoned at a process exit)
//
// Ending a cycle, in this order: the end is claimed, a thread of ours that
// runs the call is released to end by itself (PluginThread::ReleaseCurrent:
// no join waits for it), the cycle leaves open (so no thread of it starts a
// delivery, polls, configures or calls the host from the acquisition thread
// again), every device's hand-off is cancelled, and the acquisition thread
// is woken and joined (or, when it is the one released, does its leaving
// work right there): it joins every delivery and finishes with the interop
// library, the only thread that calls it after discovery. Then the devices
// are dropped and the cycle is closed: a thread of ours still finishing with
// it calls out no more.
//
// A second end while one is under way: a Shutdown is refused at once (one
// line), and anything that would start a cycle or free the state waits for
// the end under way, unless it runs on one of our threads, which that end
// may be joining: then it is refused too, so the host always has a safe
// next step.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "acquisition/Acquisition.h"
#include "catalogue/DeviceCatalogue.h"
#include "device/Cycle.h"
#include "device/DeviceList.h"
#include "host/Clock.h"
#include "host/HostInterfaces.h"
#include "interop/InteropApi.h"

class Lifecycle : private boost::noncopyable {
 public:
  Lifecycle(InteropApi& interop, const std::atomic<MocapDigitalDevice::IHostServices*>& hostServices,
            const DeviceCatalogue& catalogue, DeviceList& devices, const Clock& clock);
  // The library's clean-up at unload: ends the cycle as Unload does.
  ~Lifecycle();

  // The cycle that devices built now belong to.
  boost::shared_ptr<const Cycle> CurrentCycle() const noexcept { return boost::atomic_load(&cycle); }

  enum class Phase { kIdle, kStreaming, kRefused };
  // Before ProvideDeviceDefinitions declares anything: waits for an end
  // under way on another thread, unless the caller is one of our threads
  // (kRefused). Then idle (a discovery may rebuild the catalogue) or streaming.
  Phase BeforeDefinitions();
  // Starts acquisition for the current cycle; nothing while it runs. Throws
  // std::system_error when the thread cannot be started.
  void StartAcquisition();
  // Shutdown: ends the cycle, stops and closes the library, reports each
  // device's losses and drops the devices. False, doing nothing, when an end
  // is already under way.
  bool Shutdown() noexcept;
  // The unload's clean-up without Shutdown: the same end without a
  // kavren_close and without reports; waits for a Shutdown under way on
  // another thread first. Then joins every thread that ended by itself.
  // Never on a thread of ours (a process exit there abandons instead).
  void Unload() noexcept;
  // The process exits on a thread of ours: the cycle is closed at once, the
  // threads are woken to leave, and nothing waits for them.
  void AbandonAtExit() noexcept;

  // Idle, no thread of ours left to join and no device: freeing the state
  // would wait for nothing.
  bool Quiet() const noexcept;
  bool Streaming() const noexcept { return acquisition.Running(); }

 private:
  bool End(Cycle::Ending how) noexcept;
  // No end is under way: the current cycle is open, or closed for lack of
  // memory for the next.
  bool NoEndUnderWay() const noexcept;
  void DropDevices(bool report) noexcept;
  MocapDigitalDevice::IHostServices* Host() const noexcept { return hostServices.load(); }

  InteropApi& interop;
  const std::atomic<MocapDigitalDevice::IHostServices*>& hostServices;
  DeviceList& devices;
  // The current cycle. Read through boost::atomic_load from any thread;
  // replaced only at the end of End, under `lock`.
  boost::shared_ptr<Cycle> cycle;
  // The next cycle, made ahead. Taken by the one caller of End that moved
  // the current cycle out of open; put back by it before it publishes the
  // next cycle, so the next End, which can only begin after that, sees it.
  boost::shared_ptr<Cycle> spare;
  // Guards nothing but the replacement of `cycle`, so that a caller waiting
  // for an end under way misses no wake-up; never held across a host or
  // interop call or a join.
  std::mutex lock;
  std::condition_variable cycleReplaced;  // with lock
  Acquisition acquisition;
};
