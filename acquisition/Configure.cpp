/*
 * Carries the host's trigger settings into the sensor system and readiness back to the host.
 * Configure runs a full stop, configure and start for all devices; ReportLateDeclarationsReady
 * serves later declarations without touching the hardware. Both reach the host through the RunGate
 * methods here, which hold a device's context for one call, catch what it throws and log only once
 * the context is let go.
 */
#include "acquisition/Configure.h"

#include <cstdio>
#include <vector>

#include "host/HostLog.h"

using namespace MocapDigitalDevice;

// False stands for a setting that is off, but also for a closed gate, a detached device or a
// throw, so no failure here can switch a trigger on.
bool RunGate::ReadTriggerSetting(vDevice& device, const char* name) noexcept {
  IParameterValueBool value;
  if (!Open()) return false;
  bool threw = false;
  HostLog::ExceptionText what;
  {
    // The context is loaded for each read, so a device detached meanwhile is
    // not read again; the line about a throw comes after the call is over.
    const ContextCalls::Call call(device.contextCalls, device.context);
    IDeviceContext* const context = call.Context();
    if (context == nullptr) return false;
    IHostResult* result = nullptr;
    try {
      context->ReadParameter(&result, &value, name, "");
    } catch (...) {
      threw = true;
      what.Capture();
      value.value = false;
    }
    // Runs after a throw too, as the host may have set the result before throwing. A failure to
    // release leaves the value read as it is.
    try {
      ReleaseResult(result);
    } catch (...) {
    }
  }
  if (threw && device.log.FirstOf(DeviceFault::kReadParameterThrew)) {
    char callback[96];
    std::snprintf(callback, sizeof callback, "the host's ReadParameter of %s", name);
    what.LogThrow(device.log.Host(), device.name.c_str(), callback,
                  "the sensor system is configured with the setting off");
  }
  return value.value;
}

void RunGate::NotifyStatus(vDevice& device) noexcept {
  if (!Open()) return;
  bool threw = false;
  HostLog::ExceptionText what;
  {
    const ContextCalls::Call call(device.contextCalls, device.context);
    IDeviceContext* const context = call.Context();
    if (context == nullptr) return;
    try {
      context->NotifyStatusChanged();
    } catch (...) {
      threw = true;
      what.Capture();
    }
  }
  if (threw && device.log.FirstOf(DeviceFault::kNotifyThrew)) {
    what.LogThrow(device.log.Host(), device.name.c_str(), "the host's NotifyStatusChanged",
                  "the host may still show the device's old status");
  }
}

void Configure(RunGate& gate, const DeviceVector& devices, const Clock& clock) {
  for (const auto& device : devices) device->status.store(kStatusNotReady);
  HostLog::Trace(gate.Host(), "Configure Called");
  gate.Stop();

  vDevice& first = *devices.front();
  const bool startTrigger = gate.ReadTriggerSetting(first, "StartTrigger");
  const bool stopTrigger = gate.ReadTriggerSetting(first, "StopTrigger");
  const bool triggerOutputs = gate.ReadTriggerSetting(first, "TriggerOutputs");
  // A mark set while the settings were read is served by this run as well;
  // a declaration after this point is not, and is not reported ready.
  first.reconfigureRequested.store(false);
  for (const auto& device : devices) device->BeginConfiguration();

  HostLog::Trace(gate.Host(), "Kavren Configure Called");
  gate.Configure(KavrenArguments::kConfigureMode, startTrigger, stopTrigger, triggerOutputs);
  HostLog::Trace(gate.Host(), "Kavren Start Called");
  gate.Start();
  const int64_t started = clock.NowNanos();
  for (const auto& device : devices) device->stream.RealTimeStartedAt(started);

  // All devices turn ready before the first notification goes out: a host that looks at every
  // device from inside that callback finds none still waiting.
  for (const auto& device : devices) {
    device->ConfigurationDone();
    HostLog::Trace(gate.Host(), "Device Ready");
  }
  for (const auto& device : devices) gate.NotifyStatus(*device);
}

void ReportLateDeclarationsReady(RunGate& gate, const DeviceVector& devices) {
  // Starts at 1, since a mark on the first device calls for a full Configure.
  for (size_t i = 1; i < devices.size(); ++i) {
    vDevice& device = *devices[i];
    // Tests and clears in one step, so a mark set just afterwards stays for the next cycle.
    if (!device.reconfigureRequested.exchange(false)) continue;
    device.BeginConfiguration();
    device.ConfigurationDone();
    gate.NotifyStatus(device);
  }
}
