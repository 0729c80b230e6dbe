// The built plug-in as the host loads it: dlopen, the seven exports by their
// undecorated names, dlclose.
#pragma once

#include <cstdint>
#include <string>

#include "host/HostInterfaces.h"

class LoadedPlugin {
 public:
  explicit LoadedPlugin(std::string path);
  ~LoadedPlugin();
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;

  // Loaded, with all seven exports found; else Error() says why.
  bool Complete() const { return complete; }
  const std::string& Error() const { return error; }
  // dlclose; true when the library is gone from the process afterwards.
  bool Unload();

  void (*HostAPIVersion)(int32_t, int32_t) = nullptr;
  int32_t (*PluginAPIVersion)() = nullptr;
  bool (*Initialise)(ViconDigitalDevice::IHostServices*) = nullptr;
  void (*ProvideDeviceDefinitions)(ViconDigitalDevice::IDeviceDefinitions*) = nullptr;
  void (*BeginDeviceInstantiation)(ViconDigitalDevice::IDeviceInstantiator*) = nullptr;
  void (*OnManualDeviceInstantiation)(void*, int32_t, void*) = nullptr;
  void (*Shutdown)() = nullptr;

 private:
  template <typename Function>
  void Bind(Function*& function, const char* name);

  const std::string path;
  void* handle = nullptr;
  bool complete = false;
  std::string error;
};
