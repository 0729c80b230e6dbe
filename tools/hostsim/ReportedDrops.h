// What the plug-in's log says it dropped of one device: the total it logs at
// Shutdown, "Kavren: device NAME: N frames dropped (M samples per channel)".
// Against a library without the simulator's extras this is the only account
// of the plug-in's drops, and each index gap must be one of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/hostsim/HostServicesLog.h"

namespace hostsim {

struct ReportedDrops {
  int64_t frames = 0;
  int64_t samplesPerChannel = 0;
};

// The last such total for `deviceName`; empty when the plug-in logged none
// (it logs one only when it dropped a frame of the device).
std::optional<ReportedDrops> ReportedDropsOf(const std::vector<LogLine>& lines, const std::string& deviceName);

}  // namespace hostsim
