#include "acquisition/Acquisition.h"

#include <cstring>
#include <string>

#include "acquisition/Configure.h"
#include "acquisition/FrameSplitter.h"
#include "host/HostLog.h"

Acquisition::Acquisition(InteropApi& interop,
                         const std::atomic<ViconDigitalDevice::IHostServices*>& hostServices,
                         const DeviceCatalogue& catalogue, const DeviceList& devices)
    : interop(interop), hostServices(hostServices), catalogue(catalogue), devices(devices) {}

Acquisition::~Acquisition() { Stop(); }

void Acquisition::Start() {
  if (thread.joinable()) return;
  pause.Reset();
  configured = false;
  failedCycles.store(0);
  acquisitionRunning.store(true);
  // Kept joinable, not detached, so that Stop can wait for it to end.
  thread = boost::thread([this] { AcquisitionLoop(); });
}

void Acquisition::Stop() {
  acquisitionRunning.store(false);
  pause.RequestStop();
  if (thread.joinable()) thread.join();
  const int64_t failed = failedCycles.exchange(0);
  if (failed > 1) {
    HostLog::Write(Host(), "Kavren: " + std::to_string(failed) + " acquisition cycles failed in all",
                   HostLog::kError);
  }
}

void Acquisition::Cycle(KavrenFrameBuf& frame) {
  const DeviceSnapshot snapshot = devices.Snapshot();
  const DeviceVector& list = *snapshot;
  if (!list.empty() && list.front()->reconfigureRequested.load()) {
    Configure(interop, list, Host());
    configured = true;
  }
  if (configured) ReportLateDeclarationsReady(list);
  if (interop.PollData(&frame)) HandOverFrame(frame, list, catalogue);
}

void Acquisition::AcquisitionLoop() {
  try {
    KavrenFrameBuf frame;
    std::memset(&frame, 0, sizeof frame);
    while (acquisitionRunning.load()) {
      try {
        Cycle(frame);
      } catch (...) {
        // The cycle goes on after its pause; the first failure is logged and
        // Stop reports how many there were.
        if (failedCycles.fetch_add(1) == 0) HostLog::CurrentException(Host(), "an acquisition cycle");
      }
      const auto deadline = PauseSignal::Clock::now() + boost::chrono::nanoseconds(kPauseNanoseconds);
      if (!pause.SleepUntil(deadline)) break;
    }
    JoinDeliveries(*devices.Snapshot());
    interop.Stop();
  } catch (...) {
    HostLog::CurrentException(Host(), "the acquisition thread");
  }
}
