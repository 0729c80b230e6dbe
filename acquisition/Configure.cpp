#include "acquisition/Configure.h"

#include "host/HostLog.h"

using namespace MocapDigitalDevice;

namespace {

// A failed read leaves the value as the host left it: false unless written.
// A read that throws counts as failed. The context is loaded for each read,
// so a device detached meanwhile is not read again.
bool ReadTriggerSetting(vDevice& device, const char* name) {
  IParameterValueBool value;
  const ContextCalls::Call call(device.contextCalls, device.context);
  IDeviceContext* const context = call.Context();
  if (context == nullptr) return value.value;
  IHostResult* result = nullptr;
  try {
    context->ReadParameter(&result, &value, name, "");
  } catch (...) {
    if (device.FirstOf(DeviceFault::kReadParameterThrew)) HostLog::CurrentException(device.LogHost(), "the host's ReadParameter");
    value.value = false;
  }
  ReleaseResult(result);
  return value.value;
}

// A notification that throws is logged once per device and counts as given.
void NotifyStatus(vDevice& device) noexcept {
  const ContextCalls::Call call(device.contextCalls, device.context);
  IDeviceContext* const context = call.Context();
  if (context == nullptr) return;
  try {
    context->NotifyStatusChanged();
  } catch (...) {
    if (device.FirstOf(DeviceFault::kNotifyThrew)) HostLog::CurrentException(device.LogHost(), "the host's NotifyStatusChanged");
  }
}

}  // namespace

void Configure(InteropApi& interop, const DeviceVector& devices, IHostServices* host,
               const std::atomic<bool>& running) {
  for (const auto& device : devices) device->status.store(kStatusNotReady);
  HostLog::Trace(host, "Configure Called");
  interop.Stop();

  vDevice& first = *devices.front();
  const bool startTrigger = ReadTriggerSetting(first, "StartTrigger");
  if (!running.load()) return;
  const bool stopTrigger = ReadTriggerSetting(first, "StopTrigger");
  if (!running.load()) return;
  const bool triggerOutputs = ReadTriggerSetting(first, "TriggerOutputs");
  if (!running.load()) return;
  // A mark set while the settings were read is served by this run as well.
  first.reconfigureRequested.store(false);

  HostLog::Trace(host, "Kavren Configure Called");
  interop.Configure(KavrenArguments::kConfigureMode, startTrigger, stopTrigger, triggerOutputs);
  HostLog::Trace(host, "Kavren Start Called");
  interop.Start();

  for (const auto& device : devices) {
    device->status.store(kStatusReady);
    HostLog::Trace(host, "Device Ready");
  }
  for (const auto& device : devices) {
    if (!running.load()) return;
    NotifyStatus(*device);
  }
}

void ReportLateDeclarationsReady(const DeviceVector& devices, const std::atomic<bool>& running) {
  for (size_t i = 1; i < devices.size() && running.load(); ++i) {
    vDevice& device = *devices[i];
    if (!device.reconfigureRequested.exchange(false)) continue;
    device.status.store(kStatusReady);
    NotifyStatus(device);
  }
}
