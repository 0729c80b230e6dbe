#include "tools/hostsim/CycleOutcome.h"

namespace hostsim {

std::vector<std::string> CycleOutcome::FailureReasons() const {
  std::vector<std::string> reasons = faults;
  if (!shutdownReturned) reasons.push_back("Shutdown did not return");
  if (results.neverReleased > 0)
    reasons.push_back(std::to_string(results.neverReleased) + " results never released");
  if (results.releasedTwiceOrMore > 0)
    reasons.push_back(std::to_string(results.releasedTwiceOrMore) + " results released twice");
  if (overruns > 0) reasons.push_back(std::to_string(overruns) + " frames dropped by the sensor system");
  for (const auto& device : devices) {
    const std::string who = "device " + std::to_string(device.position) + ": ";
    const DeviceTally& t = device.tally;
    if (t.frames == 0) reasons.push_back(who + "no frame");
    if (t.IndexFaults() > 0) reasons.push_back(who + std::to_string(t.IndexFaults()) + " index faults");
    if (t.valuesWrong > 0) reasons.push_back(who + std::to_string(t.valuesWrong) + " wrong values");
    if (device.lostFrames > 0) reasons.push_back(who + std::to_string(device.lostFrames) + " frames lost");
    if (t.HasFault() && t.IndexFaults() == 0 && t.valuesWrong == 0)
      reasons.push_back(who + (t.faults.empty() ? std::string("faults") : t.faults.front()));
  }
  return reasons;
}

bool CycleOutcome::Passed() const { return FailureReasons().empty(); }

}  // namespace hostsim
