// ProvideDeviceDefinitions: discovery, the declaration of every catalogue
// device to the host, and the start of acquisition.
#include <iterator>
#include <utility>

#include "catalogue/BuildCatalogue.h"
#include "catalogue/UnitCode.h"
#include "host/HostLog.h"
#include "plugin/PluginState.h"
#include "plugin/Version.h"

using namespace MocapDigitalDevice;

namespace {

struct TriggerParameter {
  const char* name;
  const char* displayName;
  const char* description;
};

constexpr TriggerParameter kTriggerParameters[] = {
    {"StartTrigger", "Start Input", "Quiven will wait for a start signal"},
    {"StopTrigger", "Stop Trigger", "Quiven will wait for a stop signal"},
    {"TriggerOutputs", "Trigger Outputs", ""},
};

// The host's failures are not read: every declaration goes on as if it had
// succeeded.
class Declarer {
 public:
  explicit Declarer(IDeviceDefinitions& definitions) : definitions(definitions) {}

  template <typename Call>
  void operator()(Call&& call) {
    IHostResult* result = nullptr;
    call(definitions, &result);
    ReleaseResult(result);
  }

 private:
  IDeviceDefinitions& definitions;
};

void DeclareDevice(Declarer& declare, const CatalogueDevice& device, bool first, IHostServices* host) {
  if (HostLog::verboseTrace) HostLog::Format(host, HostLog::kInfo, "Adding device: %s", device.name.c_str());
  const char* name = device.name.c_str();
  declare([&](IDeviceDefinitions& d, IHostResult** r) {
    d.DeclareDevice(r, "Kavren", name, KavrenVersion::kDeviceVersionText, name, "EMG", "Add Kavren System",
                    "Kavren Quiven System");
  });
  for (const CatalogueOutput& output : device.outputs) {
    const UnitCode code = UnitCodeFromName(output.unit);
    declare([&](IDeviceDefinitions& d, IHostResult** r) { d.DeclareOutput(r, output.name.c_str(), code); });
    for (const std::string& component : output.components) {
      declare([&](IDeviceDefinitions& d, IHostResult** r) { d.DeclareComponent(r, component.c_str()); });
    }
  }
  if (first) {
    // A separate default for each parameter, alive until the declarations are done.
    const IParameterValueBool defaults[std::size(kTriggerParameters)];
    for (size_t i = 0; i < std::size(kTriggerParameters); ++i) {
      const TriggerParameter& parameter = kTriggerParameters[i];
      declare([&](IDeviceDefinitions& d, IHostResult** r) {
        d.DeclareParameter(r, parameter.name, parameter.displayName, parameter.description, "Triggering", false,
                           &defaults[i], nullptr);
      });
    }
    declare([&](IDeviceDefinitions& d, IHostResult** r) { d.DeclareCommand(r, "Start"); });
  }
  declare([&](IDeviceDefinitions& d, IHostResult** r) { d.EndDevice(r); });
  HostLog::Trace(host, "Device registered!");
}

}  // namespace

void PluginState::ProvideDeviceDefinitions(IDeviceDefinitions* definitions) {
  const Lifecycle::Phase phase = lifecycle.BeforeDefinitions();
  if (phase == Lifecycle::Phase::kRefused) {
    // On a thread of ours while another thread's Shutdown may be joining it:
    // waiting for that Shutdown could deadlock.
    HostLog::Write(HostServices(),
                   "Kavren: ProvideDeviceDefinitions called from a callback while Shutdown runs on another thread; "
                   "nothing was declared, call it again once Shutdown has returned",
                   HostLog::kError);
    return;
  }
  // The catalogue only changes while nothing uses it: no acquisition thread
  // reads it and no device was built from it.
  if (phase == Lifecycle::Phase::kIdle && deviceList.Snapshot()->empty()) {
    DeviceCatalogue discovered = BuildCatalogue(interop, metadata);
    deviceCatalogue = std::move(discovered);
  } else if (phase == Lifecycle::Phase::kStreaming) {
    HostLog::Write(HostServices(),
                   "Kavren: ProvideDeviceDefinitions called again before Shutdown; declaring the "
                   "sensors found before, without a new discovery",
                   HostLog::kError);
  }

  if (definitions != nullptr) {
    Declarer declare(*definitions);
    for (size_t i = 0; i < deviceCatalogue.size(); ++i) {
      DeclareDevice(declare, deviceCatalogue[i], i == 0, HostServices());
    }
  }

  lifecycle.StartAcquisition();  // does nothing while a thread runs
}
