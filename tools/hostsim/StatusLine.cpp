/*
 * Builds the progress line by comparing the current device figures with those kept from the last
 * line printed. Show and ShowFinal make the text first, and Print then stores the new figures, so
 * each rate covers the time since the previous line. Figures that the run can't know are left out
 * or shown as "?", not as 0.
 */
#include "tools/hostsim/StatusLine.h"

#include <algorithm>
#include <cstdio>

namespace hostsim {

// The baseline frame's samples are left out because its time starts the interval. Without an
// earlier look that is the first frame: 101 frames of 10 samples, from 0 s to 1 s, give (1010 -
// 10) / 1 = 1000, not 1010.
double WholeFrameRate(const DeviceProgress* before, const DeviceProgress& now) {
  const bool earlier = before != nullptr && before->frames > 0;
  const int64_t framesBefore = earlier ? before->frames : 1;
  if (now.frames <= framesBefore) return 0.0;
  const int64_t samples = now.samplesPerChannel - (earlier ? before->samplesPerChannel : now.firstFrameSamples);
  const int64_t nanos = now.lastFrameNanos - (earlier ? before->lastFrameNanos : now.firstFrameNanos);
  // Frames with equal or backward times give 0 instead of a division by zero or a negative rate.
  return nanos > 0 ? static_cast<double>(samples) * 1e9 / static_cast<double>(nanos) : 0.0;
}

std::optional<SystemProgress> FinalSystemProgress(const CycleOutcome& outcome) {
  if (outcome.simulatorExtras)
    return SystemProgress{outcome.framesPolled, outcome.framesWaitingAtShutdown, outcome.overruns};
  // Polls alone say nothing of the queue, so those two figures stay empty and StatusText omits
  // them.
  if (outcome.pollsObserved) return SystemProgress{outcome.framesPolled, std::nullopt, std::nullopt};
  return std::nullopt;
}

std::string StatusText(double elapsedSeconds, const std::vector<DeviceProgress>& previous,
                       const std::vector<DeviceProgress>& progress, const std::optional<SystemProgress>& system) {
  char text[200];
  std::snprintf(text, sizeof text, "[%6.1f s]", elapsedSeconds);
  std::string line = text;
  int64_t wrong = 0;
  for (size_t i = 0; i < progress.size(); ++i) {
    const DeviceProgress& p = progress[i];
    // Devices are matched by index, so both lists must keep the same order. One missing from
    // `previous` is measured from its first frame.
    const double rate = WholeFrameRate(i < previous.size() ? &previous[i] : nullptr, p);
    // Without the system's records the drops are the plug-in's own account,
    // which it gives at the end.
    const std::string dropped = p.dropsKnown ? std::to_string(p.framesDropped) : "?";
    std::snprintf(text, sizeof text, " d%d %lld fr %.0f S/s %lld gaps %s dropped %lld misplaced", p.position,
                  static_cast<long long>(p.frames), rate, static_cast<long long>(p.gaps), dropped.c_str(),
                  static_cast<long long>(p.misplacedSamples));
    line += text;
    // Named as the summary's columns: from ready with the records, from the poll without.
    const char* latency = p.withRecords ? "lat" : "poll";
    // No frames in the recent window means no latency to show, so a dash stands there instead of
    // 0.0.
    if (p.recentLatencyFrames > 0) {
      std::snprintf(text, sizeof text, " %s %.1f/%.1f ms", latency,
                    static_cast<double>(p.recentLatencyMedianNanos) / 1e6,
                    static_cast<double>(p.recentLatencyMaxNanos) / 1e6);
    } else {
      std::snprintf(text, sizeof text, " %s -", latency);
    }
    line += text;
    line += " |";
    // Summed over the devices, as the line gives one figure for all.
    wrong += p.valuesWrong;
  }
  std::vector<std::string> parts;
  if (system) {
    parts.push_back("handed out " + std::to_string(system->framesHandedOut) + " fr");
    if (system->framesWaiting) parts.push_back("waiting " + std::to_string(*system->framesWaiting) + " fr");
    if (system->framesLostInQueue)
      parts.push_back("lost in its full queue " + std::to_string(*system->framesLostInQueue) + " fr");
  }
  // Values are checked only against the system's records.
  if (std::any_of(progress.begin(), progress.end(), [](const DeviceProgress& p) { return p.withRecords; }))
    parts.push_back("wrong values " + std::to_string(wrong));
  for (size_t i = 0; i < parts.size(); ++i) line += (i == 0 ? " " : ", ") + parts[i];
  return line;
}

std::string DiskText(int64_t linesNotWritten) {
  return linesNotWritten > 0 ? " | disk: " + std::to_string(linesNotWritten) + " lines not written" : "";
}

void StatusLine::Print(const std::string& text, const std::vector<DeviceProgress>& progress) {
  // The loss counter is shared by all capture files and keeps running, so the value from
  // construction is subtracted: 120 now and 100 then shows 20.
  out_ << text << DiskText(CaptureFile::LinesNotWrittenInAll() - linesNotWrittenBefore_) << "\n";
  out_.flush();
  previous_ = progress;
  shown_ = true;
}

void StatusLine::Show(double elapsedSeconds, const std::vector<DeviceProgress>& progress,
                      const std::optional<SystemProgress>& system) {
  // When disabled, the figures aren't stored either.
  if (!enabled_) return;
  Print(StatusText(elapsedSeconds, previous_, progress, system), progress);
}

void StatusLine::ShowFinal(double elapsedSeconds, const std::vector<DeviceProgress>& progress,
                           const std::optional<SystemProgress>& system) {
  if (!enabled_) return;
  std::string text = StatusText(elapsedSeconds, previous_, progress, system);
  // The first ']' closes the time stamp, so the mark lands right after it: "[  12.3 s] final: d0
  // ...".
  text.insert(text.find(']') + 1, " final:");
  Print(text, progress);
}

void StatusLine::Finish() {
  if (shown_) out_.flush();
}

}  // namespace hostsim
