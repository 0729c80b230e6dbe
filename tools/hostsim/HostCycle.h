// One life of the plug-in as the host drives it: load, declare, instantiate,
// attach, declare and open a session, stream, shut down, unload.
#pragma once

#include <ostream>
#include <string>

#include "tools/hostsim/CycleOutcome.h"
#include "tools/hostsim/HostOptions.h"

namespace hostsim {

// Throws std::runtime_error when the plug-in cannot be loaded or lacks an export.
CycleOutcome RunHostCycle(const HostOptions& options, const std::string& vddPath,
                          const std::string& outDir, int cycle, std::ostream& out);

}  // namespace hostsim
