// The built plug-in as the host loads it, through the one loader
// (tools/hostsim/LibraryLoader.h, PluginEntryPoints.h): the seven exports by
// their undecorated names, callable like PluginState's own, so that
// fakes::Host::BringUp drives either.
#pragma once

#include <cstdint>
#include <string>

#include "host/HostInterfaces.h"
#include "tools/hostsim/LibraryLoader.h"
#include "tools/hostsim/PluginEntryPoints.h"

class LoadedPlugin {
 public:
  explicit LoadedPlugin(std::string path);

  // Loaded, with all seven exports found; else Error() says why.
  bool Complete() const { return complete; }
  const std::string& Error() const { return error; }
  // Unloads it; true when the library is gone from the process afterwards.
  bool Unload();

  void HostAPIVersion(int32_t hostFirst, int32_t hostSecond) { entry.hostAPIVersion(hostFirst, hostSecond); }
  int32_t PluginAPIVersion() { return entry.pluginAPIVersion(); }
  bool Initialise(MocapDigitalDevice::IHostServices* services) { return entry.initialise(services); }
  void ProvideDeviceDefinitions(MocapDigitalDevice::IDeviceDefinitions* definitions) {
    entry.provideDeviceDefinitions(definitions);
  }
  void BeginDeviceInstantiation(MocapDigitalDevice::IDeviceInstantiator* instantiator) {
    entry.beginDeviceInstantiation(instantiator);
  }
  void OnManualDeviceInstantiation(void* passThroughFirst, int32_t unused, void* passThroughSecond) {
    entry.onManualDeviceInstantiation(passThroughFirst, unused, passThroughSecond);
  }
  void Shutdown() { entry.shutdown(); }

 private:
  const std::string path;
  hostsim::LoadedLibrary library;
  hostsim::PluginEntryPoints entry;
  bool complete = false;
  std::string error;
};
