#include "tools/hostsim/CycleOutcome.h"

#include <algorithm>

namespace hostsim {

std::optional<double> DeviceOutcome::MeasuredRate() const { return tally.writtenRate.Slope(); }

std::optional<int64_t> DeviceOutcome::SamplesShortOfDeclared() const {
  if (sampleRate <= 0.0 || tally.frames < 2 || tally.lastFrameNanos <= tally.firstFrameNanos) return std::nullopt;
  const double promised = sampleRate * static_cast<double>(tally.lastFrameNanos - tally.firstFrameNanos) / 1e9;
  const double accounted = static_cast<double>(tally.samplesPerChannel - tally.firstFrameSamples + tally.samplesDropped);
  const double slack = std::max(static_cast<double>(kFramesOfTimingSlack * std::max<int64_t>(tally.frameSamples, 1)),
                                promised * kSlackPerMillion / 1e6);
  if (promised - accounted <= slack) return std::nullopt;
  return static_cast<int64_t>(promised - accounted);
}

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
    // Without the system's records, samples it never handed out show only
    // as a rate short of the declared one.
    const std::optional<int64_t> short_ = simulatorExtras || systemRestarted ? std::nullopt : device.SamplesShortOfDeclared();
    if (short_) {
      reasons.push_back("device " + std::to_string(device.position) + ": about " + std::to_string(*short_) +
                        " samples per channel fewer than the declared rate over the run (lost before the plug-in)");
    }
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
