#include "plugin/PluginState.h"

#include "acquisition/FrameSplitter.h"
#include "host/HostLog.h"
#include "host/PluginThread.h"
#include "plugin/BuildIdentity.h"
#include "plugin/Version.h"

using namespace MocapDigitalDevice;

PluginState::PluginState(InteropApi& interop)
    : interop(interop), acquisition(interop, hostServices, deviceCatalogue, deviceList) {}

PluginState::~PluginState() {
  acquisition.Stop();
  JoinDeliveries(*deviceList.Snapshot());
  PluginThread::JoinReleased();
  ReleaseDevices(false);
  deviceCatalogue.clear();
}

void PluginState::HostAPIVersion(int32_t hostFirst, int32_t hostSecond) { hostApiVersion = {hostFirst, hostSecond}; }

int32_t PluginState::PluginAPIVersion() const { return hostApiVersion.second == 1 ? 1 : 2; }

bool PluginState::Initialise(IHostServices* services) {
  hostServices.store(services);
  // Which build the host loaded, for whoever reads its log later.
  HostLog::Format(services, HostLog::kInfo, "%s %s (commit %s, %s)", KavrenVersion::kProductName,
                  KavrenVersion::kFullVersion, KavrenVersion::BuildCommit(), KavrenVersion::kCompiler);
  // A library that cannot be used leaves a system without sensors: say why once.
  if (const char* unusable = interop.Unusable()) HostLog::Write(services, unusable, HostLog::kError);
  return true;
}

void PluginState::BeginDeviceInstantiation(IDeviceInstantiator* instantiator) {
  deviceInstantiator = instantiator;
}

void PluginState::Shutdown() {
  // The host calls the exports one at a time; a Shutdown while another runs
  // (a second host thread, or a callback of the first) is refused, so that
  // no two of them release the same devices.
  if (shutdownRunning.exchange(true)) {
    HostLog::Write(HostServices(), "Kavren: Shutdown called while another Shutdown runs; this call returned at once",
                   HostLog::kError);
    return;
  }
  // A delivery that runs this from inside its own write cannot be waited
  // for: it is released to end by itself.
  for (const auto& device : *deviceList.Snapshot()) {
    if (device->handOff.ReleaseDeliveryOnThisThread()) break;
  }
  // Called from inside the host's Log, this thread holds the log lock: the
  // threads joined below drop a line rather than wait for it.
  const HostLog::HolderJoins holderJoins;
  // The acquisition thread is stopped and joined before the library is
  // stopped and closed, so that it never polls a closed library. Not handled:
  // a kavren_pollData that blocks until kavren_stop would deadlock here; the
  // library's contract does not allow such a poll, and calling the library
  // from two threads at once would be the larger risk.
  acquisition.Stop();
  JoinDeliveries(*deviceList.Snapshot());
  const int64_t failedCycles = acquisition.TakeFailedCycles();
  if (failedCycles > 1) {
    HostLog::Format(HostServices(), HostLog::kError, "Kavren: %lld acquisition cycles failed in all",
                    static_cast<long long>(failedCycles));
  }
  interop.Stop();
  interop.Close();
  ReleaseDevices(true);
  shutdownRunning.store(false);
}

bool PluginState::OnOwnThread() const noexcept {
  if (acquisition.OnItsThread()) return true;
  for (const auto& device : *deviceList.Snapshot()) {
    if (device->handOff.DeliveringOnThisThread()) return true;
  }
  return false;
}

void PluginState::AbandonAtExit() noexcept {
  hostServices.store(nullptr);
  for (const auto& device : *deviceList.Snapshot()) device->Retire();
  acquisition.Abandon();
}

bool PluginState::QuietForUnload() const noexcept {
  return !acquisition.Running() && !acquisition.ThreadLeft() && deviceList.Snapshot()->empty();
}

void PluginState::ReleaseDevices(bool report) noexcept {
  DeviceSnapshot taken = deviceList.TakeAll();
  if (taken->empty()) return;
  if (report) {
    for (const auto& device : *taken) {
      const int64_t neverReached = device->SamplesNeverReached();
      if (neverReached > 0) {
        HostLog::Format(HostServices(), HostLog::kError,
                        "Kavren: device %s: %lld samples per channel never reached the plug-in in all (lost in the "
                        "sensor system)",
                        device->name.c_str(), static_cast<long long>(neverReached));
      }
      const int64_t dropped = device->framesDropped.load();
      if (dropped > 0) {
        HostLog::Format(HostServices(), HostLog::kError, "Kavren: device %s: %lld frames dropped (%lld samples per channel)",
                        device->name.c_str(), static_cast<long long>(dropped),
                        static_cast<long long>(device->samplesDropped.load()));
      }
    }
  }
  // A published snapshot is never changed: an acquisition thread finishing
  // the cycle that ran this Shutdown holds this very one, and its hold keeps
  // the devices alive until it lets go. A delivery running this call keeps
  // its own device until it is done with it. Neither calls the host again.
  for (const auto& device : *taken) {
    device->Retire();
    if (device->handOff.DeliveringOnThisThread()) device->releaseAfterDelivery = device;
  }
  taken.reset();
}
