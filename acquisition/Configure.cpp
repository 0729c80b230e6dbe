#include "acquisition/Configure.h"

#include "host/HostLog.h"

using namespace MocapDigitalDevice;

namespace {

// A failed read leaves the value as the host left it: false unless written.
bool ReadTriggerSetting(IDeviceContext* context, const char* name) {
  IParameterValueBool value;
  if (context == nullptr) return value.value;
  IHostResult* result = nullptr;
  context->ReadParameter(&result, &value, name, "");
  ReleaseResult(result);
  return value.value;
}

}  // namespace

void Configure(InteropApi& interop, const DeviceVector& devices, IHostServices* host,
               const std::atomic<bool>& running) {
  for (const auto& device : devices) device->status.store(kStatusNotReady);
  HostLog::Trace(host, "Configure Called");
  interop.Stop();

  vDevice& first = *devices.front();
  IDeviceContext* firstContext = first.context.load();
  const bool startTrigger = ReadTriggerSetting(firstContext, "StartTrigger");
  if (!running.load()) return;
  const bool stopTrigger = ReadTriggerSetting(firstContext, "StopTrigger");
  if (!running.load()) return;
  const bool triggerOutputs = ReadTriggerSetting(firstContext, "TriggerOutputs");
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
    if (IDeviceContext* context = device->context.load()) context->NotifyStatusChanged();
  }
}

void ReportLateDeclarationsReady(const DeviceVector& devices, const std::atomic<bool>& running) {
  for (size_t i = 1; i < devices.size() && running.load(); ++i) {
    vDevice& device = *devices[i];
    if (!device.reconfigureRequested.exchange(false)) continue;
    device.status.store(kStatusReady);
    if (IDeviceContext* context = device.context.load()) context->NotifyStatusChanged();
  }
}
