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
  // A delivery that runs this from inside its own write cannot be waited
  // for: it is released to end by itself.
  if (PluginThread::OnPluginThread() && !acquisition.OnItsThread()) PluginThread::ReleaseCurrent();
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
}

bool PluginState::QuietForUnload() const noexcept {
  return !acquisition.Running() && !acquisition.ThreadLeft() && deviceList.Snapshot()->empty();
}

void PluginState::ReleaseDevices(bool report) noexcept {
  DeviceSnapshot taken = deviceList.TakeAll();
  if (taken->empty()) return;
  if (report) {
    for (const auto& device : *taken) {
      const int64_t dropped = device->framesDropped.load();
      if (dropped > 0) {
        HostLog::Format(HostServices(), HostLog::kError, "Kavren: device %s: %lld frames dropped (%lld samples per channel)",
                        device->name.c_str(), static_cast<long long>(dropped),
                        static_cast<long long>(device->samplesDropped.load()));
      }
    }
  }
  // No other thread holds this snapshot but an acquisition thread still
  // finishing the cycle that ran this Shutdown, whose own snapshot keeps the
  // devices alive until it is done with them.
  auto& devices = const_cast<DeviceVector&>(*taken);
  for (auto& device : devices) {
    if (device->handOff.DeliveringOnThisThread()) {
      vDevice& delivering = *device;
      delivering.releaseAfterDelivery = std::move(device);
    } else {
      device.reset();
    }
  }
}
