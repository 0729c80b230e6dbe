// What `kavren_hostsim --version` prints: its own version and build, and the
// simulated system's when the plug-in brings it in.
#pragma once

#include <ostream>
#include <string>

namespace hostsim {

// "kavren_hostsim VERSION (commit C, COMPILER)".
std::string HostSimulatorVersion();

// Loads the plug-in only to see which interop library it brings; calls none
// of its entry points.
void PrintVersions(const std::string& vddPath, std::ostream& out);

}  // namespace hostsim
