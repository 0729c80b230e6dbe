// The acquisition thread: one background thread that carries all sensor data
// from the interop library to the devices. Each cycle it reconfigures the
// hardware when the first device asks for it, polls for a frame, hands each
// device its block, and pauses 10 ms from the end of the cycle's work.
//
// Stop means joined: Stop() wakes the thread out of its pause and returns once
// it has left its cycle, joined every delivery it started and called
// kavren_stop(). Afterwards no thread runs this code, so the caller may
// release the devices, close the interop library and unload the plug-in.
#pragma once

#include <atomic>
#include <cstdint>

#include <boost/core/noncopyable.hpp>
#include <boost/thread/thread.hpp>

#include "acquisition/PauseSignal.h"
#include "catalogue/DeviceCatalogue.h"
#include "interop/InteropApi.h"
#include "device/DeviceList.h"
#include "host/HostInterfaces.h"

class Acquisition : private boost::noncopyable {
 public:
  // The catalogue must not change while the thread runs; the device list
  // may, through its snapshots.
  Acquisition(InteropApi& interop, const std::atomic<ViconDigitalDevice::IHostServices*>& hostServices,
              const DeviceCatalogue& catalogue, const DeviceList& devices);
  ~Acquisition();

  // Sets acquisitionRunning and starts the thread. Host threads only; does
  // nothing while a thread runs. Throws when the thread cannot be created.
  void Start();
  // Clears acquisitionRunning, wakes and joins the thread. Host threads only.
  void Stop();
  // A thread has been started and not yet stopped. Host threads only.
  bool Running() const { return thread.joinable(); }

  static constexpr int64_t kPauseNanoseconds = 10000000;

 private:
  void AcquisitionLoop();
  void Cycle(KavrenFrameBuf& frame);
  ViconDigitalDevice::IHostServices* Host() const { return hostServices.load(); }

  InteropApi& interop;
  const std::atomic<ViconDigitalDevice::IHostServices*>& hostServices;
  const DeviceCatalogue& catalogue;        // unchanged while the thread runs
  const DeviceList& devices;   // snapshots: safe to read from any thread

  // Atomic: set and cleared on host threads, tested by the thread every cycle.
  std::atomic<bool> acquisitionRunning{false};
  PauseSignal pause;
  // The hardware has been configured in this run. Acquisition thread only
  // (reset by Start before the thread exists).
  bool configured = false;
  // Cycles that ended in an exception. Atomic: counted by the thread, read by Stop.
  std::atomic<int64_t> failedCycles{0};
  // Joinable until Stop joins it. Host threads only.
  boost::thread thread;
};
