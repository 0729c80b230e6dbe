// Brings the sensor system into the state the host's session asks for: reads
// the three trigger settings from the first device's context, stops,
// configures and restarts the hardware, and reports every device ready.
// Runs on the acquisition thread, which polls nothing while it runs.
// `devices` must not be empty.
#pragma once

#include "catalogue/InteropApi.h"
#include "device/DeviceList.h"
#include "host/HostInterfaces.h"

void Configure(InteropApi& interop, const DeviceVector& devices,
               ViconDigitalDevice::IHostServices* host);
