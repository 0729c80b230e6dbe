// What the plug-in's own log says of a device, for the verdicts: the host
// simulator reads it where it has nothing else to tell a fault by. The
// plug-in's texts change with its wording; only the phrases here are relied on.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/hostsim/HostServicesLog.h"

namespace hostsim {

// Whether `text` names the device `name` whole ("device NAME:" or "device
// NAME is ..."): a line of "EMG 10" does not name "EMG 1".
bool NamesDevice(const std::string& text, const std::string& name);

// What a line says of samples of a device that did not arrive, the most
// telling first.
enum class ShortfallSaid {
  kNeverReached,   // lost in the sensor system before the plug-in polled them
  kLacking,        // the plug-in's account of a trial: it lacks samples
  kStopThrewAway,  // a stop threw away samples still waiting
  kBehindRealTime,
  kClock,  // the sensor system's clock runs fast or slow
};

struct ShortfallLine {
  ShortfallSaid says = ShortfallSaid::kNeverReached;
  std::string text;
};

// The plug-in's most telling line of level 3 or more naming `device` about
// samples that did not arrive (the latest of its kind); empty when it logged none.
std::optional<ShortfallLine> ShortfallLineOf(const std::vector<LogLine>& lines, const std::string& device);

// Whether it said at level 3 that samples of the device sit early in the host's timeline.
bool SaysSamplesSitEarly(const std::vector<LogLine>& lines, const std::string& device);

// Its line for frames a stop throws away.
bool SaysAStopThrowsFramesAway(const std::vector<LogLine>& lines);

}  // namespace hostsim
