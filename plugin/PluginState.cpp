#include "plugin/PluginState.h"

#include "acquisition/FrameSplitter.h"
#include "host/HostLog.h"
#include "host/PluginThread.h"
#include "plugin/BuildIdentity.h"
#include "plugin/Version.h"

using namespace MocapDigitalDevice;

PluginState::PluginState(InteropApi& interop, const Clock& clock)
    : interop(interop), clock(clock), lifecycle(interop, hostServices, deviceCatalogue, deviceList, clock) {}

PluginState::~PluginState() {
  lifecycle.Unload();
  deviceCatalogue.clear();
}

void PluginState::HostAPIVersion(int32_t hostFirst, int32_t hostSecond) { hostApiVersion = {hostFirst, hostSecond}; }

int32_t PluginState::PluginAPIVersion() const { return hostApiVersion.second == 1 ? 1 : 2; }

bool PluginState::Initialise(IHostServices* services) {
  hostServices.store(services);
  // Which build the host loaded, for whoever reads its log later.
  HostLog::Format(services, HostLog::kInfo, "%s %s (commit %s, %s)", KavrenVersion::kProductName,
                  KavrenVersion::kFullVersion, KavrenVersion::BuildCommit(), KavrenVersion::kCompiler);
  // Which copy of the maker's library produces the samples, or, when none
  // can be used and the system has no sensors, why: once.
  if (const char* bound = interop.Bound()) HostLog::Write(services, bound, HostLog::kInfo);
  if (const char* unusable = interop.Unusable()) HostLog::Write(services, unusable, HostLog::kError);
  return true;
}

void PluginState::BeginDeviceInstantiation(IDeviceInstantiator* instantiator) { deviceInstantiator = instantiator; }

void PluginState::Shutdown() {
  // Refused while another runs (a second host thread, or a callback of the
  // first), so that no two of them end the same cycle; a later export waits
  // for the one under way.
  if (!lifecycle.Shutdown()) {
    HostLog::Write(HostServices(), "Kavren: Shutdown called while another Shutdown runs; this call returned at once",
                   HostLog::kError);
  }
}

void PluginState::AbandonAtExit() noexcept {
  hostServices.store(nullptr);
  lifecycle.AbandonAtExit();
}

bool PluginState::QuietForUnload() const noexcept { return lifecycle.Quiet(); }
