#include "tools/hostsim/RunSummary.h"

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

namespace hostsim {

namespace {

std::string Micros(int64_t nanos) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", static_cast<double>(nanos) / 1000.0);
  return text;
}

std::string DeclaredAgainstFrames(const DeviceTally& t) {
  std::string frames = t.minFrameValueCount == t.maxFrameValueCount
                           ? std::to_string(t.maxFrameValueCount)
                           : std::to_string(t.minFrameValueCount) + ".." + std::to_string(t.maxFrameValueCount);
  const std::string declared = t.declaredValueCount < 0 ? "none" : std::to_string(t.declaredValueCount);
  return declared + (t.declaredCountMismatches == 0 ? " = " : " vs ") + frames;
}

}  // namespace

void PrintCycleSummary(const CycleOutcome& o, std::ostream& out) {
  out << "\nSummary of cycle " << o.cycle << " (preset " << (o.preset.empty() ? "unknown" : o.preset) << ", "
      << o.streamingSeconds << " s streamed, capture in " << o.outDir << ")\n";
  char line[512];
  std::snprintf(line, sizeof line, "%-4s %-24s %7s %10s %-30s %12s %8s %-16s %9s %9s %9s %9s\n",
                "pos", "device", "frames", "samples/ch", "index", "values", "wrong",
                "declared/frames", "lat med", "lat p99", "poll med", "poll p99");
  out << line;
  for (const auto& d : o.devices) {
    const DeviceTally& t = d.tally;
    const std::string restarts = " (" + std::to_string(t.restarts) + " restarts)";
    const std::string index =
        t.IndexFaults() > 0      ? std::to_string(t.gaps) + " gaps " + std::to_string(t.overlaps) + " overlaps " +
                                       std::to_string(t.notRestarted) + " unrestarted"
        : t.gapsMatchingLoss > 0 ? std::to_string(t.gapsMatchingLoss) + " gaps = losses" + restarts
                                 : "continuous" + restarts;
    std::snprintf(line, sizeof line, "%-4d %-24.24s %7lld %10lld %-30s %12s %8lld %-16s %9s %9s %9s %9s\n",
                  d.position, d.name.c_str(), static_cast<long long>(t.frames),
                  static_cast<long long>(t.samplesPerChannel), index.c_str(),
                  d.valuesChecked ? std::to_string(t.valuesChecked).c_str() : "not checked",
                  static_cast<long long>(t.valuesWrong), DeclaredAgainstFrames(t).c_str(),
                  d.valuesChecked ? (Micros(t.latency.Median()) + " us").c_str() : "-",
                  d.valuesChecked ? (Micros(t.latency.Percentile(0.99)) + " us").c_str() : "-",
                  d.valuesChecked ? (Micros(t.delivery.Median()) + " us").c_str() : "-",
                  d.valuesChecked ? (Micros(t.delivery.Percentile(0.99)) + " us").c_str() : "-");
    out << line;
    for (const auto& fault : t.faults) out << "       " << fault << "\n";
    if (d.valuesChecked) {
      const int64_t gaps = t.gapsMatchingLoss + t.gaps;
      std::snprintf(line, sizeof line,
                    "       lost in the sensor system: %lld samples/ch; dropped by the plug-in: %lld frames, %lld "
                    "samples/ch; index gaps: %lld (%lld matching a loss); misplaced: %lld samples/ch; writes the host "
                    "failed: %lld\n",
                    static_cast<long long>(d.samplesLostInSystem), static_cast<long long>(t.framesDropped),
                    static_cast<long long>(t.samplesDropped), static_cast<long long>(gaps),
                    static_cast<long long>(t.gapsMatchingLoss), static_cast<long long>(t.misplacedSamples),
                    static_cast<long long>(d.failedWrites));
      out << line;
    } else if (d.failedWrites > 0) {
      out << "       " << d.failedWrites << " writes failed by the host (as asked)\n";
    }
  }
  out << "Frames handed out by the sensor system: " << o.framesPolled << " (" << o.framesPolledBeforeShutdown
      << " before Shutdown); lost in it: " << o.FramesLostInSystem() << " (overruns: " << o.overruns
      << "; thrown away by stops: " << o.framesDiscarded << ", by " << o.runStops << " of them, each of which may leave "
      << CycleOutcome::kFramesAStopMayLeave << ")\n";
  out << "Host results: " << o.results.issued << " issued, " << o.results.released
      << " released once, " << o.results.neverReleased << " never released, "
      << o.results.releasedTwiceOrMore << " released more than once\n";
  out << "Most WriteFrame calls at once: " << o.maxWritesInProgress << "\n";
  if (o.streamingSeconds > 0.0) {
    std::snprintf(line, sizeof line, "CPU time of the process: %.1f ms per second of streaming\n",
                  static_cast<double>(o.streamingCpuNanos) / 1e6 / o.streamingSeconds);
    out << line;
  }
  out << "Shutdown: " << (o.shutdownReturned ? "returned after " + Micros(o.shutdownNanos) + " us" : "DID NOT RETURN")
      << (o.shutdownReturned ? (o.pluginUnloaded ? ", plug-in unloaded" : ", plug-in not unloaded (see the notes)") : "")
      << "\n";
  out << "Latency: lat from the frame becoming ready in the sensor system to WriteFrame; poll from\n"
         "  the plug-in's poll handing it out to WriteFrame (the plug-in's own delivery).\n";
  for (const auto& note : o.notes) out << "Note: " << note << "\n";
  for (const auto& fault : o.faults) out << "FAULT: " << fault << "\n";
}

Verdict OverallVerdict(const std::vector<CycleOutcome>& cycles) {
  Verdict worst = Verdict::kPass;
  for (const auto& cycle : cycles) {
    const Verdict verdict = cycle.Result();
    if (verdict == Verdict::kFail) return Verdict::kFail;
    if (verdict == Verdict::kLoss) worst = Verdict::kLoss;
  }
  return worst;
}

void PrintVerdict(const std::vector<CycleOutcome>& cycles, std::ostream& out) {
  std::vector<std::string> failures;
  std::vector<std::string> losses;
  int64_t frames = 0, values = 0, devices = 0;
  for (const auto& cycle : cycles) {
    const std::string prefix = cycles.size() > 1 ? "cycle " + std::to_string(cycle.cycle) + ": " : "";
    for (const auto& reason : cycle.FailureReasons()) failures.push_back(prefix + reason);
    for (const auto& reason : cycle.LossReasons()) losses.push_back(prefix + reason);
    for (const auto& d : cycle.devices) {
      frames += d.tally.frames;
      values += d.tally.valuesChecked;
    }
    devices = static_cast<int64_t>(cycle.devices.size());
  }
  const bool checked = !cycles.empty() && cycles.front().simulatorExtras;
  const auto list = [&out](const std::vector<std::string>& reasons) {
    for (size_t i = 0; i < reasons.size(); ++i) out << (i == 0 ? " " : "; ") << reasons[i];
  };
  switch (OverallVerdict(cycles)) {
    case Verdict::kPass:
      out << "RESULT: PASS " << cycles.size() << " cycle(s), " << devices << " devices, " << frames << " frames, "
          << (checked ? std::to_string(values) + " values checked bit-exact" : "values not checked")
          << ", no gap, no loss\n";
      return;
    case Verdict::kLoss:
      out << "RESULT: LOSS";
      list(losses);
      out << "; every delivered sample at its true index, " << values << " values checked bit-exact\n";
      return;
    case Verdict::kFail:
      out << "RESULT: FAIL";
      list(failures);
      if (!losses.empty()) {
        out << "; and";
        list(losses);
      }
      out << "\n";
      return;
  }
}

void WriteJsonSummary(const std::vector<CycleOutcome>& cycles, const std::string& path) {
  nlohmann::json summary;
  summary["passed"] = true;
  for (const auto& o : cycles) {
    nlohmann::json cycle;
    cycle["cycle"] = o.cycle;
    cycle["passed"] = o.Passed();
    cycle["verdict"] = o.Result() == Verdict::kPass ? "PASS" : o.Result() == Verdict::kLoss ? "LOSS" : "FAIL";
    cycle["failures"] = o.FailureReasons();
    cycle["losses"] = o.LossReasons();
    cycle["preset"] = o.preset;
    cycle["streamingSeconds"] = o.streamingSeconds;
    cycle["cpuSecondsPerStreamingSecond"] =
        o.streamingSeconds > 0.0 ? static_cast<double>(o.streamingCpuNanos) / 1e9 / o.streamingSeconds : 0.0;
    cycle["framesPolled"] = o.framesPolled;
    cycle["overruns"] = o.overruns;
    cycle["framesDiscarded"] = o.framesDiscarded;
    cycle["runStops"] = o.runStops;
    cycle["framesLostInSystem"] = o.FramesLostInSystem();
    cycle["shutdownReturned"] = o.shutdownReturned;
    cycle["shutdownNanos"] = o.shutdownNanos;
    cycle["maxWritesInProgress"] = o.maxWritesInProgress;
    cycle["resultsIssued"] = o.results.issued;
    cycle["resultsNeverReleased"] = o.results.neverReleased;
    LatencyStats all;
    LatencyStats delivery;
    int64_t maxQueue = 0;
    for (const auto& d : o.devices) {
      nlohmann::json device;
      device["position"] = d.position;
      device["name"] = d.name;
      device["frames"] = d.tally.frames;
      device["samplesPerChannel"] = d.tally.samplesPerChannel;
      device["indexFaults"] = d.tally.IndexFaults();
      device["valuesChecked"] = d.tally.valuesChecked;
      device["valuesWrong"] = d.tally.valuesWrong;
      device["samplesLostInSystem"] = d.samplesLostInSystem;
      device["framesDropped"] = d.tally.framesDropped;
      device["samplesDropped"] = d.tally.samplesDropped;
      device["gaps"] = d.tally.gapsMatchingLoss + d.tally.gaps;
      device["gapsMatchingLoss"] = d.tally.gapsMatchingLoss;
      device["misplacedSamples"] = d.tally.misplacedSamples;
      device["failedWrites"] = d.failedWrites;
      device["restarts"] = d.tally.restarts;
      device["latencyMedianNanos"] = d.tally.latency.Median();
      device["latencyP99Nanos"] = d.tally.latency.Percentile(0.99);
      device["latencyMaxNanos"] = d.tally.latency.Max();
      device["deliveryMedianNanos"] = d.tally.delivery.Median();
      device["deliveryP99Nanos"] = d.tally.delivery.Percentile(0.99);
      device["maxQueueNanos"] = d.tally.maxQueueNanos;
      cycle["devices"].push_back(device);
      all.Merge(d.tally.latency);
      delivery.Merge(d.tally.delivery);
      maxQueue = std::max(maxQueue, d.tally.maxQueueNanos);
    }
    cycle["latencyMedianNanos"] = all.Median();
    cycle["latencyP99Nanos"] = all.Percentile(0.99);
    cycle["latencyMaxNanos"] = all.Max();
    cycle["deliveryMedianNanos"] = delivery.Median();
    cycle["deliveryP99Nanos"] = delivery.Percentile(0.99);
    cycle["maxQueueNanos"] = maxQueue;
    summary["passed"] = summary["passed"].get<bool>() && o.Passed();
    summary["cycles"].push_back(cycle);
  }
  std::ofstream(path) << summary.dump(2) << "\n";
}

}  // namespace hostsim
