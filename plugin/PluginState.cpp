#include "plugin/PluginState.h"

#include <string>

#include "host/HostLog.h"

using namespace ViconDigitalDevice;

PluginState::PluginState(InteropApi& interop)
    : interop(interop), acquisition(interop, hostServices, deviceCatalogue, deviceList) {}

PluginState::~PluginState() {
  acquisition.Stop();
  ReleaseDevices();
  deviceCatalogue.clear();
}

void PluginState::HostAPIVersion(int32_t hostFirst, int32_t hostSecond) { hostApiVersion = {hostFirst, hostSecond}; }

int32_t PluginState::PluginAPIVersion() const { return hostApiVersion.second == 1 ? 1 : 2; }

bool PluginState::Initialise(IHostServices* services) {
  hostServices.store(services);
  return true;
}

void PluginState::BeginDeviceInstantiation(IDeviceInstantiator* instantiator) {
  deviceInstantiator = instantiator;
}

void PluginState::Shutdown() {
  acquisition.Stop();
  interop.Stop();
  interop.Close();
  ReleaseDevices();
}

void PluginState::ReleaseDevices() {
  DeviceSnapshot taken = deviceList.TakeAll();
  if (taken->empty()) return;
  ReportDrops(*taken);
  // Every other holder of a snapshot (the acquisition thread) has ended, so
  // this is the last one: release the devices from first to last.
  auto& devices = const_cast<DeviceVector&>(*taken);
  for (auto& device : devices) device.reset();
}

void PluginState::ReportDrops(const DeviceVector& devices) const {
  for (const auto& device : devices) {
    const int64_t dropped = device->framesDropped.load();
    if (dropped > 0) {
      HostLog::Write(HostServices(),
                     "Kavren: device " + device->name + ": " + std::to_string(dropped) +
                         " frames dropped",
                     HostLog::kError);
    }
  }
}
