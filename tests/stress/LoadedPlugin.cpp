/*
 * Opens a shared library, binds its entry points to public function pointers by name, and closes
 * it on request or on destruction. A failed load or lookup leaves complete false and the reason in
 * error, so callers check Complete() before calling through a pointer.
 */
#include "tests/stress/LoadedPlugin.h"

#include <dlfcn.h>

#include <utility>

LoadedPlugin::LoadedPlugin(std::string libraryPath) : path(std::move(libraryPath)) {
  handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    error = why != nullptr ? why : "dlopen failed";
    return;
  }
  complete = true;
  Bind(HostAPIVersion, "HostAPIVersion");
  Bind(PluginAPIVersion, "PluginAPIVersion");
  Bind(Initialise, "Initialise");
  Bind(ProvideDeviceDefinitions, "ProvideDeviceDefinitions");
  Bind(BeginDeviceInstantiation, "BeginDeviceInstantiation");
  Bind(OnManualDeviceInstantiation, "OnManualDeviceInstantiation");
  Bind(Shutdown, "Shutdown");
}

LoadedPlugin::~LoadedPlugin() {
  if (handle != nullptr) dlclose(handle);
}

template <typename Function>
void LoadedPlugin::Bind(Function*& function, const char* name) {
  function = reinterpret_cast<Function*>(dlsym(handle, name));
  // Missing names add up in error, joined by commas, so one run reports them all.
  if (function == nullptr) {
    complete = false;
    error += std::string(error.empty() ? "" : ", ") + "no export " + name;
  }
}

bool LoadedPlugin::Unload() {
  if (handle == nullptr) return false;
  const int closed = dlclose(handle);
  // Cleared even when dlclose fails, so the destructor cannot close the handle twice.
  handle = nullptr;
  if (closed != 0) return false;
  // RTLD_NOLOAD loads nothing: it gives a handle only if the library is still resident, and that
  // handle holds a new reference to close.
  void* still = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (still == nullptr) return true;
  dlclose(still);
  return false;
}
