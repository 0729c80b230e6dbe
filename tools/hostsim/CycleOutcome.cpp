#include "tools/hostsim/CycleOutcome.h"

#include <algorithm>

namespace hostsim {

int64_t CycleOutcome::FramesLostInSystem() const {
  return overruns + std::max<int64_t>(0, framesDiscarded - kFramesAStopMayLeave * runStops);
}

std::vector<std::string> CycleOutcome::FailureReasons() const {
  std::vector<std::string> reasons = faults;
  if (!shutdownReturned) reasons.push_back("Shutdown did not return");
  if (results.neverReleased > 0)
    reasons.push_back(std::to_string(results.neverReleased) + " results never released");
  if (results.releasedTwiceOrMore > 0)
    reasons.push_back(std::to_string(results.releasedTwiceOrMore) + " results released twice");
  for (const auto& device : devices) {
    const std::string who = "device " + std::to_string(device.position) + ": ";
    const DeviceTally& t = device.tally;
    if (t.frames == 0) reasons.push_back(who + "no frame");
    if (t.IndexFaults() > 0) {
      reasons.push_back(who + std::to_string(t.IndexFaults()) + " index faults (" +
                        std::to_string(t.misplacedSamples) + " samples misplaced)");
    }
    if (t.valuesWrong > 0) reasons.push_back(who + std::to_string(t.valuesWrong) + " wrong values");
    if (t.HasFault() && t.IndexFaults() == 0 && t.valuesWrong == 0)
      reasons.push_back(who + (t.faults.empty() ? std::string("faults") : t.faults.front()));
  }
  return reasons;
}

std::vector<std::string> CycleOutcome::LossReasons() const {
  std::vector<std::string> reasons;
  const int64_t lostInSystem = FramesLostInSystem();
  if (lostInSystem > 0) {
    reasons.push_back(std::to_string(lostInSystem) + " frames lost in the sensor system (overruns: " +
                      std::to_string(overruns) + "; thrown away by stops: " + std::to_string(framesDiscarded) +
                      ", by " + std::to_string(runStops) + " of them)");
  }
  for (const auto& device : devices) {
    const DeviceTally& t = device.tally;
    if (t.framesDropped > 0) {
      reasons.push_back("device " + std::to_string(device.position) + ": " + std::to_string(t.framesDropped) +
                        " frames (" + std::to_string(t.samplesDropped) + " samples per channel) dropped by the plug-in");
    }
  }
  return reasons;
}

Verdict CycleOutcome::Result() const {
  if (!FailureReasons().empty()) return Verdict::kFail;
  if (!LossReasons().empty()) return Verdict::kLoss;
  return Verdict::kPass;
}

}  // namespace hostsim
