#include "acquisition/Lifecycle.h"

#include <boost/make_shared.hpp>

#include "acquisition/FrameSplitter.h"
#include "host/HostLog.h"
#include "host/PluginThread.h"

using namespace MocapDigitalDevice;

Lifecycle::Lifecycle(InteropApi& interop, const std::atomic<IHostServices*>& hostServices,
                     const DeviceCatalogue& catalogue, DeviceList& devices, const Clock& clock)
    : interop(interop),
      hostServices(hostServices),
      devices(devices),
      cycle(boost::make_shared<Cycle>()),
      spare(boost::make_shared<Cycle>()),
      acquisition(interop, hostServices, catalogue, devices, clock) {}

Lifecycle::~Lifecycle() { Unload(); }

bool Lifecycle::NoEndUnderWay() const noexcept { return !CurrentCycle()->EndUnderWay(); }

Lifecycle::Phase Lifecycle::BeforeDefinitions() {
  std::unique_lock<std::mutex> guard(lock);
  if (!NoEndUnderWay()) {
    if (PluginThread::Ours()) return Phase::kRefused;
    cycleReplaced.wait(guard, [this] { return NoEndUnderWay(); });
  }
  return acquisition.Running() ? Phase::kStreaming : Phase::kIdle;
}

void Lifecycle::StartAcquisition() {
  if (CurrentCycle()->Closed()) {
    // An end found no memory for the next cycle; there may be some now.
    const std::lock_guard<std::mutex> guard(lock);
    boost::atomic_store(&cycle, boost::make_shared<Cycle>());
  }
  acquisition.Start(boost::atomic_load(&cycle));
}

bool Lifecycle::Shutdown() noexcept { return End(Cycle::Ending::kShutdown); }

void Lifecycle::Unload() noexcept {
  try {
    std::unique_lock<std::mutex> guard(lock);
    cycleReplaced.wait(guard, [this] { return NoEndUnderWay(); });
  } catch (...) {
  }
  End(Cycle::Ending::kUnload);
  PluginThread::JoinReleased();
}

void Lifecycle::AbandonAtExit() noexcept {
  const boost::shared_ptr<Cycle> ending = boost::atomic_load(&cycle);
  ending->Abandon();
  for (const auto& device : *devices.Snapshot()) device->stream.handOff.Cancel();
  acquisition.Wake();
}

bool Lifecycle::End(Cycle::Ending how) noexcept {
  const boost::shared_ptr<Cycle> ending = boost::atomic_load(&cycle);
  if (!ending->Claim(how)) return false;
  // The next cycle was made at the end of the last one, so that an end
  // needs no memory; without it, the ended cycle stays until a start.
  boost::shared_ptr<Cycle> next = std::move(spare);

  const DeviceSnapshot list = devices.Snapshot();
  // A thread of ours that runs this from a callback cannot be waited for:
  // it is released to end by itself (a delivery holding its device until
  // then), before the cycle stops, so that no thread leaving it joins this one.
  PluginThread::ReleaseCurrent();
  ending->BeginToStop();
  for (const auto& device : *list) device->stream.handOff.Cancel();
  {
    // Called from inside the host's Log, this thread holds the log lock: the
    // threads joined below drop a line rather than wait for it.
    const HostLog::HolderJoins holderJoins;
    acquisition.EndRun(*ending);
    // The acquisition thread joined its deliveries as it left; these are
    // the ones of a cycle in which none ran.
    JoinDeliveries(*list);
  }
  if (how == Cycle::Ending::kShutdown) {
    const int64_t failedCycles = acquisition.TakeFailedCycles();
    if (failedCycles > 1) {
      HostLog::Format(Host(), HostLog::kError, "Kavren: %lld acquisition cycles failed in all",
                      static_cast<long long>(failedCycles));
    }
    // Only the acquisition thread calls the library after discovery; in a
    // cycle without one, nothing else calls it.
    if (!acquisition.Served(*ending)) CloseTheLibrary(interop, Host());
  }
  DropDevices(how == Cycle::Ending::kShutdown);
  ending->Close();
  boost::shared_ptr<Cycle> nextSpare;
  try {
    nextSpare = boost::make_shared<Cycle>();
  } catch (...) {
  }
  // The spare is in place before the next cycle is published: whoever ends
  // that one finds it.
  try {
    const std::lock_guard<std::mutex> guard(lock);
    spare = std::move(nextSpare);
    if (next) boost::atomic_store(&cycle, next);
  } catch (...) {
    spare = std::move(nextSpare);
    if (next) boost::atomic_store(&cycle, next);
  }
  cycleReplaced.notify_all();
  return true;
}

void Lifecycle::DropDevices(bool report) noexcept {
  DeviceSnapshot taken = devices.TakeAll();
  if (report) {
    for (const auto& device : *taken) {
      device->stream.AtShutdown();
      const int64_t neverReached = device->stream.SamplesNeverReached();
      if (neverReached > 0) {
        HostLog::Format(Host(), HostLog::kError,
                        "Kavren: device %s: %lld samples per channel never reached the plug-in in all (lost in the "
                        "sensor system)",
                        device->name.c_str(), static_cast<long long>(neverReached));
      }
      const int64_t dropped = device->stream.framesDropped.load();
      if (dropped > 0) {
        HostLog::Format(Host(), HostLog::kError, "Kavren: device %s: %lld frames dropped (%lld samples per channel)",
                        device->name.c_str(), static_cast<long long>(dropped),
                        static_cast<long long>(device->stream.samplesDropped.load()));
      }
    }
  }
  // A published snapshot is never changed: an acquisition thread finishing
  // the cycle that ran this Shutdown holds this very one, and its hold keeps
  // the devices alive until it lets go; a delivery holds its own device.
  taken.reset();
}

bool Lifecycle::Quiet() const noexcept {
  return CurrentCycle()->Open() && !acquisition.Running() && !acquisition.HasThread() && devices.Snapshot()->empty();
}
