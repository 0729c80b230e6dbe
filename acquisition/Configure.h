// Brings the sensor system into the state the host's session asks for: reads
// the three trigger settings from the first device's context, stops,
// configures and restarts the hardware, and reports every device ready for
// the declaration it had when the settings were read. Runs on the
// acquisition thread, which polls nothing while it runs. `devices` must not
// be empty. Every call out goes through `gate`: once the cycle is no longer
// open (the host shut the plug-in down from one of these callbacks) nothing
// more reaches the host or the interop library. Each device's count against
// real time begins afresh on `clock` as the hardware starts, before the host
// hears of it: frames made while the host takes its notifications count.
#pragma once

#include "acquisition/RunGate.h"
#include "device/DeviceList.h"
#include "host/Clock.h"

void Configure(RunGate& gate, const DeviceVector& devices, const Clock& clock);

// A device after the first that declares a session once the hardware runs
// shares that configuration: its mark is cleared, it reports ready and the
// host is told, so a host that waits for every device to be ready does not
// wait for a second declaration of the first device. Runs on the acquisition
// thread, only after Configure has run.
void ReportLateDeclarationsReady(RunGate& gate, const DeviceVector& devices);
