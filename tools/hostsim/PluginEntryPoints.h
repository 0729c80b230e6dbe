// The seven functions a device plug-in exports, resolved by name.
#pragma once

#include <cstdint>

#include "host/HostInterfaces.h"
#include "tools/hostsim/LibraryLoader.h"

namespace hostsim {

// Typed pointers through which the host calls a plug-in it is not linked to. The struct holds no
// reference to the library, so the pointers are valid only while that stays loaded. Symbol returns
// void* and the resolver casts it to these aliases, so a signature that differs from the plug-in's
// own still compiles and goes wrong only at the call.
struct PluginEntryPoints {
  using HostAPIVersionFn = void (*)(int32_t, int32_t);
  using PluginAPIVersionFn = int32_t (*)();
  using InitialiseFn = bool (*)(MocapDigitalDevice::IHostServices*);
  using ProvideDeviceDefinitionsFn = void (*)(MocapDigitalDevice::IDeviceDefinitions*);
  using BeginDeviceInstantiationFn = void (*)(MocapDigitalDevice::IDeviceInstantiator*);
  using OnManualDeviceInstantiationFn = void (*)(void*, int32_t, void*);
  using ShutdownFn = void (*)();

  HostAPIVersionFn hostAPIVersion = nullptr;
  PluginAPIVersionFn pluginAPIVersion = nullptr;
  InitialiseFn initialise = nullptr;
  ProvideDeviceDefinitionsFn provideDeviceDefinitions = nullptr;
  BeginDeviceInstantiationFn beginDeviceInstantiation = nullptr;
  OnManualDeviceInstantiationFn onManualDeviceInstantiation = nullptr;
  ShutdownFn shutdown = nullptr;
};

// Throws std::runtime_error naming every export the library lacks.
PluginEntryPoints ResolvePluginEntryPoints(const LoadedLibrary& plugin);

}  // namespace hostsim
