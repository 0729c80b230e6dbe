/*
 * Renders the outcomes of finished cycles as a text table, a one-line verdict and a JSON file.
 * Small formatters build the phrases of the table from one device's outcome and tally, and the two
 * rate helpers feed both the text and the JSON, so the figures agree. The verdict takes the worst
 * cycle, then joins the reasons the cycles give, and an interrupted run wraps that same line.
 * Nothing here changes an outcome; the counts are taken as the cycles left them.
 */
#include "tools/hostsim/RunSummary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "tools/hostsim/CaptureFile.h"
#include "tools/hostsim/Counted.h"
#include "tools/hostsim/HostServicesLog.h"
#include "tools/hostsim/HostUnits.h"

namespace hostsim {

namespace {

// Rounded to whole microseconds: 1600 ns gives "2".
std::string Micros(int64_t nanos) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", static_cast<double>(nanos) / 1000.0);
  return text;
}

// Gives "16 = 16" when the counts agree, "16 vs 8..16" when frames varied and some mismatched,
// "none vs 16" when nothing was declared but mismatches were counted. The sign between them
// follows the tally's mismatch count, not a comparison made here.
std::string DeclaredAgainstFrames(const DeviceTally& t) {
  std::string frames = t.minFrameValueCount == t.maxFrameValueCount
                           ? std::to_string(t.maxFrameValueCount)
                           : std::to_string(t.minFrameValueCount) + ".." + std::to_string(t.maxFrameValueCount);
  const std::string declared = t.declaredValueCount < 0 ? "none" : std::to_string(t.declaredValueCount);
  return declared + (t.declaredCountMismatches == 0 ? " = " : " vs ") + frames;
}

// How far the rate the declared period stands for is from the device's own.
std::optional<double> DeclaredPpmFromOwn(const DeviceOutcome& d) {
  // Both rates must be known and positive, since the own rate divides. A declared 2000 Hz against
  // an own 1999.9 Hz gives about +50 ppm: plus means the declared rate is the faster one.
  if (d.sampleRate <= 0.0 || !d.ownSampleRate || *d.ownSampleRate <= 0.0) return std::nullopt;
  return (d.sampleRate - *d.ownSampleRate) / *d.ownSampleRate * 1e6;
}

// From the first frame written to the last: frames sampled before the
// streaming began or taken after it ended would make a rate over the
// streaming time read high. The first frame's samples came before its start.
struct WrittenSpan {
  double rate = 0.0;
  double seconds = 0.0;
};
std::optional<WrittenSpan> WrittenRate(const DeviceOutcome& d) {
  const DeviceTally& t = d.tally;
  // One frame, or two with the same time, spans nothing and would divide by zero. With 1020
  // samples in all, 20 of them in the first frame, and 0.5 s from first to last, the rate is 1000
  // / 0.5 = 2000 Hz.
  if (t.frames < 2 || t.lastFrameNanos <= t.firstFrameNanos) return std::nullopt;
  const double seconds = static_cast<double>(t.lastFrameNanos - t.firstFrameNanos) / 1e9;
  return WrittenSpan{static_cast<double>(t.samplesPerChannel - t.firstFrameSamples) / seconds, seconds};
}

// The %g format drops trailing zeros: "10 s", "0.5 s".
std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", seconds);
  return text;
}

// "device0-Quiven_EMG.csv from SoftwareStart on (1 frame before it took effect: checked, not written)".
std::string CaptureLine(const DeviceOutcome& d) {
  std::string line;
  for (size_t i = 0; i < d.captureFiles.size(); ++i) line += (i == 0 ? "" : ", ") + d.captureFiles[i];
  if (d.captureFiles.empty()) line = "no file";
  line +=
      d.captureFiles.size() > 1 ? ", one per SoftwareStart (each with its own time axis)" : " from SoftwareStart on";
  if (d.framesBeforeStart > 0) {
    line += " (" + std::to_string(d.framesBeforeStart) + (d.framesBeforeStart == 1 ? " frame" : " frames") +
            " before it took effect: checked, not written)";
  }
  return line;
}

// "16 outputs in V (code 20)", units in the order they first come.
std::string UnitsLine(const DeviceOutcome& d) {
  // A list searched from the front instead of a map, because a map would sort by code and lose the
  // order of first appearance. Counting goes by code, so two codes stay apart even if their names
  // were alike.
  std::vector<std::pair<int32_t, int>> counts;
  for (const auto& output : d.outputs) {
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == output.unitCode; });
    if (it == counts.end()) counts.emplace_back(output.unitCode, 1);
    else ++it->second;
  }
  if (counts.empty()) return "no outputs";
  std::string line;
  for (size_t i = 0; i < counts.size(); ++i) {
    line += (i == 0 ? "" : ", ") + std::to_string(counts[i].second) +
            (counts[i].second == 1 ? " output in " : " outputs in ") + HostUnitName(counts[i].first) + " (code " +
            std::to_string(counts[i].first) + ")";
  }
  return line;
}

std::string RateLine(const DeviceOutcome& d, double streamingSeconds) {
  char text[160];
  std::string line;
  if (d.samplePeriodTicks > 0) {
    std::snprintf(text, sizeof text, "period %lld ticks declared = %.4f Hz",
                  static_cast<long long>(d.samplePeriodTicks), d.sampleRate);
    line = text;
  } else {
    line = "no sample period declared";
  }
  if (d.ownSampleRate) {
    const std::optional<double> ppm = DeclaredPpmFromOwn(d);
    if (ppm) {
      // A difference that rounds to nothing is no difference: never "-0.0".
      const double shown = std::fabs(*ppm) < 0.05 ? 0.0 : *ppm;
      // The sign is printed even for a plus, so a difference of -0.04 ppm, set to zero above,
      // reads "+0.0".
      std::snprintf(text, sizeof text, ", %+.1f ppm from the device's own %.4f Hz", shown, *d.ownSampleRate);
    } else {
      std::snprintf(text, sizeof text, "; the device's own rate %.4f Hz", *d.ownSampleRate);
    }
    line += text;
  } else {
    line += "; the device's own rate unknown (no frame records of the sensor system)";
    // Only tried when the own rate is unknown: the write times carry the jitter of delivery, so
    // they are the weaker source.
    if (const std::optional<double> measured = d.MeasuredRate()) {
      std::snprintf(text, sizeof text, "; measured from the write times %.3f Hz", *measured);
      line += text;
      // With 1999 Hz measured, 2000 Hz declared and a standard error of 0.2 Hz, the clause reads
      // "(-500 +- 200 ppm from the declared)". Without an error estimate the difference is given
      // alone, and without a declared rate there is nothing to compare with or divide by.
      const std::optional<double> error = d.tally.writtenRate.SlopeStandardError();
      if (d.sampleRate > 0.0) {
        // Two standard errors of the fit: the jitter of the write times over a run this long.
        if (error) {
          std::snprintf(text, sizeof text, " (%+.0f +- %.0f ppm from the declared)",
                        (*measured / d.sampleRate - 1.0) * 1e6, 2.0 * *error / d.sampleRate * 1e6);
        } else {
          std::snprintf(text, sizeof text, " (%+.0f ppm from the declared)", (*measured / d.sampleRate - 1.0) * 1e6);
        }
        line += text;
      }
    }
  }
  // The offset is the declared period minus the nominal one, so subtracting it gives back the
  // nominal period: 5000 ticks declared and an offset of 0.5 print 4999.50. The nominal rate is
  // read without a check, so an offset must only be present when that rate is.
  if (const std::optional<double> off = d.DeclaredPeriodTicksOff()) {
    std::snprintf(text, sizeof text, "; the sensor system names %.4f Hz (a period of %.2f ticks)", *d.nominalRate,
                  static_cast<double>(d.samplePeriodTicks) - *off);
    line += text;
  }
  if (const std::optional<WrittenSpan> written = WrittenRate(d)) {
    std::snprintf(text, sizeof text, "; written %.2f Hz over the %.4f s from the first frame written to the last",
                  written->rate, written->seconds);
    line += text;
  }
  // This total includes the first frame's samples and the time is the cycle's, so dividing one by
  // the other need not give the written rate above.
  std::snprintf(text, sizeof text, " (%lld samples/ch written in all, %.4f s streamed)",
                static_cast<long long>(d.tally.samplesPerChannel), streamingSeconds);
  line += text;
  return line;
}

}  // namespace

// Prints a heading, then for each device a table row with its faults and detail lines indented
// below, then what holds for the cycle as a whole, and last the legend, notes and problems.
// Planned seconds appear in the heading only when the cycle was interrupted.
void PrintCycleSummary(const CycleOutcome& o, std::ostream& out) {
  out << "\nSummary of cycle " << o.cycle << " (" << (o.preset.empty() ? "" : "preset " + o.preset + ", ")
      << o.streamingSeconds << " s streamed"
      << (o.interruptedBy.empty() ? "" : " of " + Seconds(o.plannedSeconds) + ", INTERRUPTED by " + o.interruptedBy)
      << ", capture in " << o.outDir << ")\n";
  char line[1024];
  // The widths here and in the row format further down must be changed together, or the columns no
  // longer line up.
  std::snprintf(line, sizeof line, "%-4s %-24s %7s %10s %-30s %12s %8s %-16s %9s %9s %9s %9s\n", "pos", "device",
                "frames", "samples/ch", "index", "values", "wrong", "declared/frames", "lat med", "lat p99", "poll med",
                "poll p99");
  out << line;
  for (const auto& d : o.devices) {
    const DeviceTally& t = d.tally;
    // Gaps counted as the status line and the line below count them: a loss's too.
    const int64_t gaps = t.gapsMatchingLoss + t.gaps;
    // Real index faults win and bring the full counts; gaps that all match a known loss are named
    // as such, and only an index with neither is called continuous.
    const std::string index = t.IndexFaults() > 0
                                  ? Counted(gaps, "gap", "gaps") + " " + Counted(t.overlaps, "overlap", "overlaps") +
                                        " " + std::to_string(t.notRestarted) + " unrestarted"
                              : t.gapsMatchingLoss > 0 ? Counted(t.gapsMatchingLoss, "gap = loss", "gaps = losses")
                                                       : "continuous";
    // The name is cut to 24 characters to keep the columns in place. Unmeasured figures print as
    // "-" or "not checked", so that they are not read as a zero. The temporary strings behind the
    // c_str() calls live until snprintf has returned, which is long enough.
    std::snprintf(line, sizeof line, "%-4d %-24.24s %7lld %10lld %-30s %12s %8s %-16s %9s %9s %9s %9s\n", d.position,
                  d.name.c_str(), static_cast<long long>(t.frames), static_cast<long long>(t.samplesPerChannel),
                  index.c_str(), d.valuesChecked ? std::to_string(t.valuesChecked).c_str() : "not checked",
                  d.valuesChecked ? std::to_string(t.valuesWrong).c_str() : "-", DeclaredAgainstFrames(t).c_str(),
                  t.latency.Count() > 0 ? (Micros(t.latency.Median()) + " us").c_str() : "-",
                  t.latency.Count() > 0 ? (Micros(t.latency.Percentile(0.99)) + " us").c_str() : "-",
                  t.delivery.Count() > 0 ? (Micros(t.delivery.Median()) + " us").c_str() : "-",
                  t.delivery.Count() > 0 ? (Micros(t.delivery.Percentile(0.99)) + " us").c_str() : "-");
    out << line;
    for (const auto& fault : t.faults) out << "       " << fault << "\n";
    // Without the system's records nothing of its losses is seen but a rate
    // short of the declared, and the drops are the plug-in's own account.
    std::string lost;
    // Three degrees of knowledge: an exact count when the values were checked against the system's
    // records, an estimate from the declared rate when there are no records but samples fall
    // short, and otherwise a plain statement that losses were not seen.
    if (d.valuesChecked) {
      lost = std::to_string(d.samplesLostInSystem) + " samples/ch" +
             (d.samplesOverrun > 0 ? " (" + std::to_string(d.samplesOverrun) +
                                         " in its full queue: every later sample sits that many early)"
                                   : std::string());
    } else if (const std::optional<int64_t> short_ = o.SamplesShortWithoutRecords(d)) {
      lost = "not seen (no records of it), but about " + std::to_string(*short_) +
             " samples/ch fewer than the declared rate: lost or displaced, or a slow sensor clock";
    } else {
      lost = "not seen (no records of it)";
    }
    // The drop count is marked "(by its log)" when the values were not checked, as it then rests
    // on the plug-in's own word. The gap total is the same sum as in the table, and the matching
    // ones are a part of it, not an addition.
    std::snprintf(line, sizeof line,
                  "       lost in the sensor system: %s; dropped by the plug-in: %s, %lld samples/ch%s; index "
                  "gaps: %lld (%lld matching a loss); misplaced: %lld samples/ch; writes the host failed: %lld\n",
                  lost.c_str(), Counted(t.framesDropped, "frame", "frames").c_str(),
                  static_cast<long long>(t.samplesDropped), d.valuesChecked ? "" : " (by its log)",
                  static_cast<long long>(gaps), static_cast<long long>(t.gapsMatchingLoss),
                  static_cast<long long>(t.misplacedSamples), static_cast<long long>(d.failedWrites));
    out << line;
    out << "       capture: " << CaptureLine(d) << "\n";
    out << "       units: " << UnitsLine(d) << "\n";
    out << "       rate: " << RateLine(d, o.streamingSeconds) << "\n";
  }
  // The simulator's own counters allow the full account. Failing that, observed polls still give
  // the number of frames handed out, and with neither the line says that nothing was seen, so a
  // count of zero cannot mislead.
  if (o.simulatorExtras) {
    out << "Frames handed out by the sensor system: " << o.framesPolled << " (" << o.framesPolledBeforeShutdown
        << " before Shutdown); lost in its full queue: " << o.overruns << "; frames left in the sensor system at "
        << (o.runStops == 1 ? "the stop" : "its " + std::to_string(o.runStops) + " stops") << ": " << o.framesDiscarded;
    // Explains the leftover frames: either some were already waiting when the plug-in last polled,
    // and it could have had them, or they were all sampled after that poll.
    if (o.framesDiscarded > 0) {
      out << " ("
          << (o.FramesLeftAtStops() > 0 ? std::to_string(o.FramesLeftAtStops()) +
                                              " of them waiting at the plug-in's last poll before the stop"
                                        : std::string("all sampled after the plug-in's last poll before the stop"))
          << ")";
    }
    out << "\n";
    // Printed only when the host waited for the plug-in to empty the queue. "it" or "them all"
    // depends on how many frames waited at the end, and a remainder at Shutdown is given as a
    // number instead.
    if (o.endWaited) {
      std::snprintf(line, sizeof line,
                    "End of the run: the sensors stopped with %s waiting; %s after %.0f ms (the host waits "
                    "at most %.0f s, and %.0f s for any one frame)\n",
                    Counted(o.framesWaitingAtEnd, "frame", "frames").c_str(),
                    o.framesWaitingAtShutdown == 0
                        ? (o.framesWaitingAtEnd == 1 ? "the plug-in had taken it" : "the plug-in had taken them all")
                        : (std::to_string(o.framesWaitingAtShutdown) + " still waiting at Shutdown").c_str(),
                    o.endWaitSeconds * 1000.0, CycleOutcome::kEndWaitBoundSeconds, CycleOutcome::kEndWaitStallSeconds);
      out << line;
    }
  } else if (o.pollsObserved) {
    out << "Frames handed out by the sensor system: " << o.framesPolled << " (" << o.framesPolledBeforeShutdown
        << " before Shutdown), as the plug-in's polls show them; what the system lost before them shows only in "
           "the measured rates\n";
  } else {
    out << "Frames handed out by the sensor system: not seen (no records of the system, its polls not observed)\n";
  }
  out << "Host results: " << o.results.issued << " issued, " << o.results.released << " released once, "
      << o.results.neverReleased << " never released, " << o.results.releasedTwiceOrMore
      << " released more than once\n";
  out << "Most WriteFrame calls at once: " << o.maxWritesInProgress << "\n";
  // No streaming time means no rate, and the division is skipped. 250 ms of CPU time over 10 s of
  // streaming prints 25.0 ms per second.
  if (o.streamingSeconds > 0.0) {
    std::snprintf(line, sizeof line, "CPU time of the process: %.1f ms per second of streaming\n",
                  static_cast<double>(o.streamingCpuNanos) / 1e6 / o.streamingSeconds);
    out << line;
  }
  // Whether the plug-in was unloaded is told only after a Shutdown that returned.
  out << "Shutdown: " << (o.shutdownReturned ? "returned after " + Micros(o.shutdownNanos) + " us" : "DID NOT RETURN")
      << (o.shutdownReturned ? (o.pluginUnloaded ? ", plug-in unloaded" : ", plug-in not unloaded (see the notes)")
                             : "")
      << "\n";
  out << "Latency: lat from the frame becoming ready in the sensor system to WriteFrame; poll from\n"
         "  the plug-in's poll handing it out to WriteFrame (the plug-in's own delivery).\n";
  // Corrects the legend above for runs without the simulator's records, where the latency columns
  // mean something else or stay empty.
  if (!o.simulatorExtras) {
    out << (o.pollsObserved
                ? "  Without the system's records: no lat; poll from the latest of the plug-in's polls that\n"
                  "  handed out a frame, as the host simulator sees them, to WriteFrame.\n"
                : "  Without the system's records and its polls unseen: neither is measured.\n");
  }
  out << "Rates: the declared period in host ticks (" << HostServicesLog::kTickRate
      << " per second) and the rate it stands for; the device's own\n"
         "  from the sensor system's frames (sample index over ready time); written: the samples after the\n"
         "  first frame written over the time from it to the last (ready times, or write times without the\n"
         "  system's records).\n";
  for (const auto& note : o.notes) out << "Note: " << note << "\n";
  for (const auto& problem : o.captureProblems) out << "CAPTURE NOT WRITTEN WHOLE: " << problem << "\n";
  for (const auto& fault : o.faults) out << "FAULT: " << fault << "\n";
}

// Failure outranks loss, and loss outranks pass. A failure ends the search at once, while a loss
// must keep looking, since a later cycle may have failed: pass, loss, fail gives fail. No cycles
// at all count as a pass.
Verdict OverallVerdict(const std::vector<CycleOutcome>& cycles) {
  Verdict worst = Verdict::kPass;
  for (const auto& cycle : cycles) {
    const Verdict verdict = cycle.Result();
    if (verdict == Verdict::kFail) return Verdict::kFail;
    if (verdict == Verdict::kLoss) worst = Verdict::kLoss;
  }
  return worst;
}

namespace {

// Gathers the reasons and sums of all cycles first, because the verdict's wording depends on the
// worst of them.
void PrintPlainVerdict(const std::vector<CycleOutcome>& cycles, std::ostream& out) {
  std::vector<std::string> failures;
  std::vector<std::string> losses;
  int64_t frames = 0, values = 0, devices = 0, handedOut = 0;
  bool handedOutSeen = true;
  for (const auto& cycle : cycles) {
    handedOut += cycle.framesPolled;
    // One cycle whose polls went unseen is enough to leave the figure out, as the sum would then
    // be too low.
    handedOutSeen = handedOutSeen && (cycle.simulatorExtras || cycle.pollsObserved);
    const std::string prefix = cycles.size() > 1 ? "cycle " + std::to_string(cycle.cycle) + ": " : "";
    for (const auto& reason : cycle.FailureReasons()) failures.push_back(prefix + reason);
    for (const auto& reason : cycle.LossReasons()) losses.push_back(prefix + reason);
    for (const auto& d : cycle.devices) {
      frames += d.tally.frames;
      values += d.tally.valuesChecked;
    }
    // Overwritten, not added up: three cycles with the same 2 devices report 2 devices, while
    // frames and values are summed over the cycles.
    devices = static_cast<int64_t>(cycle.devices.size());
  }
  // The first cycle speaks for the whole run here, so this relies on the cycles of one run sharing
  // the same setting.
  const bool checked = !cycles.empty() && cycles.front().simulatorExtras;
  // Puts a space before the first reason and "; " before the others, so it can follow directly on
  // a word such as LOSS.
  const auto list = [&out](const std::vector<std::string>& reasons) {
    for (size_t i = 0; i < reasons.size(); ++i) out << (i == 0 ? " " : "; ") << reasons[i];
  };
  switch (OverallVerdict(cycles)) {
    case Verdict::kPass:
      // Each of the system's frames is split into one frame per device.
      out << "RESULT: PASS " << Counted(static_cast<int64_t>(cycles.size()), "cycle", "cycles") << ", "
          << Counted(devices, "device", "devices") << ", " << Counted(frames, "device frame", "device frames")
          << (handedOutSeen ? " (" + std::to_string(handedOut) + " from the sensor system)" : std::string()) << ", "
          << (checked ? Counted(values, "value", "values") + " checked bit-exact" : "values not checked")
          << ", no gap, no loss\n";
      return;
    case Verdict::kLoss:
      out << "RESULT: LOSS";
      list(losses);
      out << "; every delivered sample at its true index, "
          << (checked ? Counted(values, "value", "values") + " checked bit-exact" : "values not checked") << "\n";
      return;
    case Verdict::kFail:
      out << "RESULT: FAIL";
      list(failures);
      // Losses are told beside the failures and not hidden by them: "RESULT: FAIL a; b; and c".
      if (!losses.empty()) {
        out << "; and";
        list(losses);
      }
      out << "\n";
      return;
  }
}

}  // namespace

// The first interrupted cycle names the signal and the times. Without one, the plain verdict goes
// straight out.
void PrintVerdict(const std::vector<CycleOutcome>& cycles, std::ostream& out) {
  const auto interrupted =
      std::find_if(cycles.begin(), cycles.end(), [](const CycleOutcome& c) { return !c.interruptedBy.empty(); });
  if (interrupted == cycles.end()) {
    PrintPlainVerdict(cycles, out);
    return;
  }
  // The plain verdict is caught in a string so that its leading "RESULT: " can be cut off. The
  // output then holds that marker once: "RESULT: INTERRUPTED by SIGINT after 3.2 s of 10 s; what
  // streamed until then: PASS ...".
  std::ostringstream verdict;
  PrintPlainVerdict(cycles, verdict);
  const std::string text = verdict.str();
  const std::string head = "RESULT: ";
  char when[96];
  // Both times belong to the interrupted cycle alone, not to the run as a sum.
  std::snprintf(when, sizeof when, " after %.1f s of %g s", interrupted->streamingSeconds, interrupted->plannedSeconds);
  out << "RESULT: INTERRUPTED by " << interrupted->interruptedBy << when
      << (cycles.size() > 1 ? " in cycle " + std::to_string(interrupted->cycle) : std::string())
      << "; what streamed until then: " << (text.rfind(head, 0) == 0 ? text.substr(head.size()) : text);
}

// Builds the whole document in memory, one object per cycle with its devices inside, and writes it
// in one go at the end.
std::string WriteJsonSummary(const std::vector<CycleOutcome>& cycles, const std::string& path) {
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
    // In seconds, where the text summary prints milliseconds: 0.025 here is 25.0 there. Without
    // streaming time it is 0.
    cycle["cpuSecondsPerStreamingSecond"] =
        o.streamingSeconds > 0.0 ? static_cast<double>(o.streamingCpuNanos) / 1e9 / o.streamingSeconds : 0.0;
    cycle["framesPolled"] = o.framesPolled;
    cycle["overruns"] = o.overruns;
    cycle["framesDiscarded"] = o.framesDiscarded;
    cycle["framesDiscardedUntaken"] = o.framesDiscardedUntaken;
    cycle["stopLossLogged"] = o.stopLossLogged;
    cycle["runStops"] = o.runStops;
    cycle["framesLostInSystem"] = o.FramesLostInSystem();
    cycle["framesLeftAtStops"] = o.FramesLeftAtStops();
    // Null for a cycle that ran its course, so a reader need not treat an empty string as a
    // special case.
    cycle["interruptedBy"] = o.interruptedBy.empty() ? nlohmann::json(nullptr) : nlohmann::json(o.interruptedBy);
    cycle["captureFolder"] = o.outDir;
    cycle["captureProblems"] = o.captureProblems;
    cycle["shutdownReturned"] = o.shutdownReturned;
    cycle["shutdownNanos"] = o.shutdownNanos;
    cycle["maxWritesInProgress"] = o.maxWritesInProgress;
    cycle["resultsIssued"] = o.results.issued;
    cycle["resultsNeverReleased"] = o.results.neverReleased;
    cycle["tickRate"] = HostServicesLog::kTickRate;
    // The devices' figures are merged into these, so the cycle's median and percentiles come from
    // the pooled values. Averaging the devices' percentiles would not give the same.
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
      // The same sum as in the text table, so both reports name one number.
      device["gaps"] = d.tally.gapsMatchingLoss + d.tally.gaps;
      device["gapsMatchingLoss"] = d.tally.gapsMatchingLoss;
      device["misplacedSamples"] = d.tally.misplacedSamples;
      device["samplesOverrun"] = d.samplesOverrun;
      device["displacementLogged"] = d.displacementLogged;
      device["framesBeforeStart"] = d.framesBeforeStart;
      device["captureFiles"] = d.captureFiles;
      device["failedWrites"] = d.failedWrites;
      device["failedWriteSamples"] = d.failedWriteSamples;
      device["restarts"] = d.tally.restarts;
      device["latencyMedianNanos"] = d.tally.latency.Median();
      device["latencyP99Nanos"] = d.tally.latency.Percentile(0.99);
      device["latencyMaxNanos"] = d.tally.latency.Max();
      device["deliveryMedianNanos"] = d.tally.delivery.Median();
      device["deliveryP99Nanos"] = d.tally.delivery.Percentile(0.99);
      device["maxQueueNanos"] = d.tally.maxQueueNanos;
      // An unknown rate becomes null, not 0, which a benchmark could take for a measurement.
      const auto orNull = [](const std::optional<double>& value) {
        return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
      };
      // Made an array from the start, so a device without outputs yields [] and not null.
      nlohmann::json outputs = nlohmann::json::array();
      for (const auto& output : d.outputs) {
        // Every inner pair begins with a string, which makes the library build an object from the
        // list and not an array of arrays.
        outputs.push_back({{"name", output.name},
                           {"unitCode", output.unitCode},
                           {"unit", HostUnitName(output.unitCode)},
                           {"components", output.components}});
      }
      device["outputs"] = outputs;
      device["samplePeriodTicks"] =
          d.samplePeriodTicks > 0 ? nlohmann::json(d.samplePeriodTicks) : nlohmann::json(nullptr);
      device["declaredSampleRateHz"] = d.sampleRate > 0.0 ? nlohmann::json(d.sampleRate) : nlohmann::json(nullptr);
      device["ownSampleRateHz"] = orNull(d.ownSampleRate);
      device["nominalSampleRateHz"] = orNull(d.nominalRate);
      device["declaredRatePpmFromOwn"] = orNull(DeclaredPpmFromOwn(d));
      const std::optional<WrittenSpan> written = WrittenRate(d);
      device["writtenSampleRateHz"] = written ? nlohmann::json(written->rate) : nlohmann::json(nullptr);
      device["writtenSpanSeconds"] = written ? nlohmann::json(written->seconds) : nlohmann::json(nullptr);
      // The first push turns the still missing entry into an array; a cycle without devices
      // therefore has no "devices" key.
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
    // Stays true only while each cycle so far has passed; one that did not makes it false for
    // good.
    summary["passed"] = summary["passed"].get<bool>() && o.Passed();
    summary["cycles"].push_back(cycle);
  }
  CaptureFile file(path);
  file.Write(summary.dump(2) + "\n");
  // Closed before the problem is asked for, so the answer covers the whole of the writing.
  file.Close();
  return file.Problem();
}

}  // namespace hostsim
