// One life of the plug-in as the host drives it: load, declare, instantiate,
// attach, declare and open a session, stream, shut down, unload.
#pragma once

#include <ostream>
#include <stdexcept>
#include <string>

#include "tools/hostsim/CycleOutcome.h"
#include "tools/hostsim/HostOptions.h"
#include "tools/hostsim/RunRecord.h"

namespace hostsim {

// A run that cannot stream what was asked for: no device declared, or a
// preset or fault the simulated system does not know. Found before any
// streaming; the plug-in is shut down and unloaded first.
class UnusableRun : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws std::runtime_error when the plug-in cannot be loaded or lacks an
// export, UnusableRun as said above. `record` (may be null) gets the
// versions, the start of streaming and a restart's offset as they happen.
CycleOutcome RunHostCycle(const HostOptions& options, const std::string& vddPath, const std::string& outDir, int cycle,
                          std::ostream& out, RunRecord* record = nullptr);

}  // namespace hostsim
