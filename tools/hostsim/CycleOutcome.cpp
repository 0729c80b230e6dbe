/*
 * Turns the counts gathered over one cycle into a verdict and the phrases that explain it. The
 * measures at the top derive shortfalls and rate errors from a device's tally and return empty
 * where the data cannot support them. FailureReasons and LossReasons turn those measures and the
 * raw counts into text, cycle-wide reasons first and then device by device. Result looks at
 * nothing but whether the two lists are empty, so adding a reason to either one also changes the
 * verdict.
 */
#include "tools/hostsim/CycleOutcome.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/hostsim/Counted.h"
#include "tools/hostsim/HostServicesLog.h"

namespace hostsim {

std::optional<double> DeviceOutcome::MeasuredRate() const { return tally.writtenRate.Slope(); }

// Compares the samples promised between the first and the latest write with those accounted for.
// At 2000 Hz over 10 s, 20000 are promised; with 20 samples a frame the slack is the larger of 80
// (four frames) and 40 (2000 per million). If 19900 are accounted for, the 100 missing exceed 80
// and are returned; 19950 would give empty. It needs two frames and a positive time span.
std::optional<int64_t> DeviceOutcome::SamplesShortOfDeclared() const {
  if (sampleRate <= 0.0 || tally.frames < 2 || tally.lastFrameNanos <= tally.firstFrameNanos) return std::nullopt;
  const double promised = sampleRate * static_cast<double>(tally.lastFrameNanos - tally.firstFrameNanos) / 1e9;
  // The first frame's samples were taken before its write, where the measured span begins, so they
  // are left out. Samples the plug-in dropped are known losses and count as accounted for.
  const double accounted =
      static_cast<double>(tally.samplesPerChannel - tally.firstFrameSamples + tally.samplesDropped);
  const double slack = std::max(static_cast<double>(kFramesOfTimingSlack * std::max<int64_t>(tally.frameSamples, 1)),
                                promised * kSlackPerMillion / 1e6);
  if (promised - accounted <= slack) return std::nullopt;
  return static_cast<int64_t>(promised - accounted);
}

// The sign is kept: positive means the declared period is too long, so the declared rate is too
// low.
std::optional<double> DeviceOutcome::DeclaredPeriodTicksOff() const {
  if (samplePeriodTicks <= 0 || !nominalRate || *nominalRate <= 0.0) return std::nullopt;
  return static_cast<double>(samplePeriodTicks) - static_cast<double>(HostServicesLog::kTickRate) / *nominalRate;
}

int64_t CycleOutcome::FramesLeftAtStops() const { return framesDiscardedUntaken; }

// Frames sampled after the plug-in's last poll before a stop are not counted here, since
// framesDiscardedUntaken excludes them.
int64_t CycleOutcome::FramesLostInSystem() const { return overruns + FramesLeftAtStops(); }

// With the simulator's extras, losses are counted directly and need no estimate. After a restart
// the span between writes includes the pause, which would look like missing samples.
std::optional<int64_t> CycleOutcome::SamplesShortWithoutRecords(const DeviceOutcome& device) const {
  if (simulatorExtras || systemRestarted) return std::nullopt;
  return device.SamplesShortOfDeclared();
}

namespace {

std::string Fixed(double value, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// What the plug-in made of samples that did not arrive, before its line.
std::string ShortfallAccount(const std::optional<ShortfallLine>& logged) {
  if (!logged) return "the plug-in's log says nothing of it";
  const char* says = "";
  switch (logged->says) {
    case ShortfallSaid::kNeverReached: says = "says samples never reached it"; break;
    case ShortfallSaid::kLacking: says = "says the trial lacks samples"; break;
    case ShortfallSaid::kStopThrewAway: says = "says a stop threw samples away"; break;
    case ShortfallSaid::kBehindRealTime: says = "says it fell behind real time"; break;
    case ShortfallSaid::kClock: says = "puts it down to the sensor system's clock"; break;
  }
  return std::string("the plug-in's log ") + says + ": \"" + logged->text + "\"";
}

}  // namespace

std::vector<std::string> CycleOutcome::FailureReasons() const {
  std::vector<std::string> reasons = faults;
  for (const auto& problem : captureProblems) reasons.push_back("capture not written whole: " + problem);
  if (!shutdownReturned) reasons.push_back("Shutdown did not return");
  if (results.neverReleased > 0)
    reasons.push_back(Counted(results.neverReleased, "result", "results") + " never released");
  if (results.releasedTwiceOrMore > 0)
    reasons.push_back(Counted(results.releasedTwiceOrMore, "result", "results") + " released twice");
  for (const auto& device : devices) {
    const std::string who = "device " + std::to_string(device.position) + ": ";
    const DeviceTally& t = device.tally;
    if (t.frames == 0) reasons.push_back(who + "no frame");
    if (t.IndexFaults() > 0) {
      reasons.push_back(who + Counted(t.IndexFaults(), "index fault", "index faults") + " (" +
                        Counted(t.misplacedSamples, "sample", "samples") + " misplaced)");
    }
    if (t.valuesWrong > 0) reasons.push_back(who + Counted(t.valuesWrong, "wrong value", "wrong values"));
    // A fallback for faults that neither of the two reasons above has named; it quotes just the
    // first one recorded.
    if (t.HasFault() && t.IndexFaults() == 0 && t.valuesWrong == 0)
      reasons.push_back(who + (t.faults.empty() ? std::string("faults") : t.faults.front()));
    if (device.samplesOverrun > 0) {
      // The nominal rate is preferred to the declared one for turning samples into seconds: 40
      // samples at 2000 Hz read as 0.020 s. With neither rate known, the time is left out.
      const double rate = device.nominalRate.value_or(device.sampleRate);
      reasons.push_back(
          who + "samples displaced: " + Counted(overruns, "frame", "frames") + " lost in the sensor system's queue, " +
          "so every later sample sits " + Counted(device.samplesOverrun, "sample", "samples") +
          (rate > 0.0 ? " (" + Fixed(static_cast<double>(device.samplesOverrun) / rate, 3) + " s)" : std::string()) +
          " early in the host's timeline; the plug-in cannot see this loss, and its log " +
          (device.displacementLogged ? "reported it" : "did not report it"));
    }
    // Samples lost before the plug-in displace every later one, as the
    // overruns above; a slow sensor clock loses none. The rate alone cannot
    // tell them apart, so it fails as the loss would, and says what the
    // plug-in's log made of it.
    if (const std::optional<int64_t> short_ = SamplesShortWithoutRecords(device)) {
      reasons.push_back(who + "samples lost or displaced: about " + std::to_string(*short_) +
                        " samples per channel fewer than the declared rate over the run, lost before the plug-in "
                        "(every later sample then sits that many early in the host's timeline) or a sensor clock "
                        "running slow (nothing lost); " +
                        ShortfallAccount(device.shortfallLogged));
    }
    // Rounding to whole ticks moves a period by at most half a tick, so a full tick off in either
    // direction cannot come from rounding.
    if (const std::optional<double> off = device.DeclaredPeriodTicksOff(); off && std::fabs(*off) >= 1.0) {
      reasons.push_back(who + "declared period " + std::to_string(device.samplePeriodTicks) + " ticks (" +
                        Fixed(device.sampleRate, 4) + " Hz) for the sensor system's " + Fixed(*device.nominalRate, 4) +
                        " Hz, " + Fixed(*off, 1) + " ticks off, more than rounding to whole ticks explains");
    }
    // The frames of a rate that is no whole number of samples a frame carry
    // one sample more or less than the declared count.
    const int64_t oneSample = std::max<int32_t>(device.channelCount, 1);
    // With 6 channels and frames of 594 to 606 values, declared counts from 588 to 612 pass, one
    // sample of 6 values either way. Without checked values or any frame there is nothing to
    // compare against.
    if (device.valuesChecked && t.frames > 0 && t.declaredValueCount >= 0 && t.maxFrameValueCount > 0 &&
        (t.declaredValueCount < t.minFrameValueCount - oneSample ||
         t.declaredValueCount > t.maxFrameValueCount + oneSample)) {
      reasons.push_back(who + "declared value count " + std::to_string(t.declaredValueCount) + ", its frames carry " +
                        std::to_string(t.minFrameValueCount) + ".." + std::to_string(t.maxFrameValueCount));
    }
  }
  return reasons;
}

// Holds losses that leave the delivered samples at their true index. Overruns are absent because
// they shift later samples, which makes them a failure.
std::vector<std::string> CycleOutcome::LossReasons() const {
  std::vector<std::string> reasons;
  if (FramesLeftAtStops() > 0) {
    reasons.push_back(Counted(FramesLeftAtStops(), "frame", "frames") + " left in the sensor system at " +
                      (runStops == 1 ? "the stop" : "its " + std::to_string(runStops) + " stops") +
                      " and thrown away by it, " +
                      (stopLossLogged ? "as the plug-in's log said" : "which the plug-in's log did not say"));
  }
  for (const auto& device : devices) {
    const DeviceTally& t = device.tally;
    if (t.framesDropped > 0) {
      reasons.push_back("device " + std::to_string(device.position) + ": " +
                        Counted(t.framesDropped, "frame", "frames") + " (" +
                        Counted(t.samplesDropped, "sample", "samples") + " per channel) dropped by the plug-in");
    }
    // The plug-in counts a failed write as delivered, so nothing after it
    // moves: no sample is misplaced, but the host has lost these.
    if (device.failedWrites > 0) {
      reasons.push_back("device " + std::to_string(device.position) + ": " +
                        Counted(device.failedWrites, "write", "writes") + " the host failed (" +
                        Counted(device.failedWriteSamples, "sample", "samples") +
                        " per channel the host lost; the plug-in counted them delivered, so no later sample moved)");
    }
  }
  return reasons;
}

// Failures are tested first, so a cycle with both kinds of reason is a fail.
Verdict CycleOutcome::Result() const {
  if (!FailureReasons().empty()) return Verdict::kFail;
  if (!LossReasons().empty()) return Verdict::kLoss;
  return Verdict::kPass;
}

}  // namespace hostsim
