// Brings the sensor system into the state the host's session asks for: reads
// the three trigger settings from the first device's context, stops,
// configures and restarts the hardware, and reports every device ready.
// Runs on the acquisition thread, which polls nothing while it runs.
// `devices` must not be empty. Once `running` is false (the host shut the
// plug-in down from one of these callbacks) it calls neither the host nor
// the interop library again.
#pragma once

#include <atomic>

#include "device/DeviceList.h"
#include "host/HostInterfaces.h"
#include "interop/InteropApi.h"

void Configure(InteropApi& interop, const DeviceVector& devices, MocapDigitalDevice::IHostServices* host,
               const std::atomic<bool>& running);

// A device after the first that declares a session once the hardware runs
// shares that configuration: its mark is cleared, it reports ready and the
// host is told, so a host that waits for every device to be ready does not
// wait for a second declaration of the first device. Runs on the acquisition
// thread, only after Configure has run.
void ReportLateDeclarationsReady(const DeviceVector& devices, const std::atomic<bool>& running);
