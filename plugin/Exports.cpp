// The plug-in's whole face to the host. Each export forwards to the one
// process-wide PluginState and turns any failure into a line in the host's
// log: nothing thrown here reaches the host.
#include <cstdint>

#include "interop/InteropApi.h"
#include "host/HostLog.h"
#include "plugin/Export.h"
#include "plugin/PluginState.h"

using namespace ViconDigitalDevice;

namespace {

// Lives as long as the library is loaded. Its destructor, the static clean-up
// at unload, stops any acquisition still running and releases the devices
// and then the catalogue.
PluginState state(LinkedInterop());

}  // namespace

KAVREN_EXPORT void HostAPIVersion(int32_t hostFirst, int32_t hostSecond) {
  GuardedCall(state.HostServices(), "HostAPIVersion", [&] { state.HostAPIVersion(hostFirst, hostSecond); });
}

KAVREN_EXPORT int32_t PluginAPIVersion() {
  return GuardedCall(state.HostServices(), "PluginAPIVersion", int32_t{1}, [&] { return state.PluginAPIVersion(); });
}

KAVREN_EXPORT bool Initialise(IHostServices* services) {
  return GuardedCall(services, "Initialise", true, [&] { return state.Initialise(services); });
}

KAVREN_EXPORT void ProvideDeviceDefinitions(IDeviceDefinitions* definitions) {
  GuardedCall(state.HostServices(), "ProvideDeviceDefinitions", [&] { state.ProvideDeviceDefinitions(definitions); });
}

KAVREN_EXPORT void BeginDeviceInstantiation(IDeviceInstantiator* instantiator) {
  GuardedCall(state.HostServices(), "BeginDeviceInstantiation", [&] { state.BeginDeviceInstantiation(instantiator); });
}

KAVREN_EXPORT void OnManualDeviceInstantiation(void* passThroughFirst, int32_t unused, void* passThroughSecond) {
  GuardedCall(state.HostServices(), "OnManualDeviceInstantiation",
              [&] { state.OnManualDeviceInstantiation(passThroughFirst, unused, passThroughSecond); });
}

KAVREN_EXPORT void Shutdown() {
  GuardedCall(state.HostServices(), "Shutdown", [&] { state.Shutdown(); });
}
