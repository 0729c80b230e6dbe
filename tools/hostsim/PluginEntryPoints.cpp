/*
 * Looks up each export by name and casts it to the type of the field it fills. Absent names are
 * gathered along the way, so a single exception lists them all and no caller gets a partly filled
 * table.
 */
#include "tools/hostsim/PluginEntryPoints.h"

#include <stdexcept>
#include <string>

namespace hostsim {

namespace {

template <typename Fn>
void Resolve(const LoadedLibrary& plugin, const char* name, Fn& target, std::string& missing) {
  target = reinterpret_cast<Fn>(plugin.Symbol(name));
  // Without Initialise and Shutdown the text becomes "Initialise, Shutdown".
  if (target == nullptr) missing += missing.empty() ? name : std::string(", ") + name;
}

}  // namespace

PluginEntryPoints ResolvePluginEntryPoints(const LoadedLibrary& plugin) {
  PluginEntryPoints entry;
  std::string missing;
  // The cast checks no signature, so name and field must be paired correctly here.
  Resolve(plugin, "HostAPIVersion", entry.hostAPIVersion, missing);
  Resolve(plugin, "PluginAPIVersion", entry.pluginAPIVersion, missing);
  Resolve(plugin, "Initialise", entry.initialise, missing);
  Resolve(plugin, "ProvideDeviceDefinitions", entry.provideDeviceDefinitions, missing);
  Resolve(plugin, "BeginDeviceInstantiation", entry.beginDeviceInstantiation, missing);
  Resolve(plugin, "OnManualDeviceInstantiation", entry.onManualDeviceInstantiation, missing);
  Resolve(plugin, "Shutdown", entry.shutdown, missing);
  if (!missing.empty()) throw std::runtime_error("the plug-in does not export: " + missing);
  return entry;
}

}  // namespace hostsim
