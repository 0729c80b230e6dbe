// The interop library and the host as the acquisition thread calls them in
// one cycle: each call goes out only while the cycle is open, so a callback
// that ended the cycle (the host's Shutdown from inside it) needs no test
// after it, and nothing of ours reaches a closed library or a host that is
// done with us. Acquisition thread only; nothing here throws but what the
// library's calls throw.
#pragma once

#include <atomic>
#include <cstdint>

#include "device/Cycle.h"
#include "device/vDevice.h"
#include "host/HostInterfaces.h"
#include "interop/InteropApi.h"

class RunGate {
 public:
  RunGate(InteropApi& interop, const std::atomic<MocapDigitalDevice::IHostServices*>& host, const Cycle& cycle) noexcept
      : interop(interop), host(host), cycle(cycle) {}

  bool Open() const noexcept { return cycle.Open(); }
  // For the thread's log lines: null once the cycle is closed (a line while
  // it stops still comes before Shutdown returns).
  MocapDigitalDevice::IHostServices* Host() const noexcept { return cycle.Closed() ? nullptr : host.load(); }

  // The library. A poll once the cycle left open brings nothing.
  bool PollData(KavrenFrameBuf* frame) { return Open() && interop.PollData(frame); }
  void Stop() {
    if (Open()) interop.Stop();
  }
  void Configure(bool mode, bool startTrigger, bool stopTrigger, bool triggerOutputs) {
    if (Open()) interop.Configure(mode, startTrigger, stopTrigger, triggerOutputs);
  }
  void Start() {
    if (Open()) interop.Start();
  }

  // The host, through a device's context. A read that fails, throws or does
  // not go out counts as false; a notification that throws counts as given.
  bool ReadTriggerSetting(vDevice& device, const char* name) noexcept;
  void NotifyStatus(vDevice& device) noexcept;

 private:
  InteropApi& interop;
  const std::atomic<MocapDigitalDevice::IHostServices*>& host;
  const Cycle& cycle;
};
