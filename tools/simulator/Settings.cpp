/*
 * Turns the simulator's text settings into values or into one-line problem messages. The two
 * parsers return a struct whose default stands for an empty text; on bad text they keep that
 * default and fill `problem`, so a caller must look at `problem` before it uses the value. The
 * preset and fault checks have no rules of their own: they run BuildPreset and ParseFaults and
 * look at what those report.
 */
#include "tools/simulator/Settings.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "tools/simulator/Faults.h"
#include "tools/simulator/Presets.h"

namespace kavrensim {

namespace {

std::string Number(double value) {
  // A stream prints 1000.0 as 1000, where std::to_string would put 1000.000000 into the message.
  std::ostringstream text;
  text << value;
  return text.str();
}

}  // namespace

ClockPpmSetting ParseClockPpm(const std::string& text) {
  ClockPpmSetting setting;
  if (text.empty()) return setting;
  const std::string range = "it takes -" + Number(kMaxClockPpmSetting) + " to " + Number(kMaxClockPpmSetting) + " ppm";
  char* end = nullptr;
  const double ppm = std::strtod(text.c_str(), &end);
  // Text such as 12x stops strtod early and leaves end on the x. The words inf and nan parse in
  // full, so it is the finite test that turns them away.
  if (end == text.c_str() || *end != '\0' || !std::isfinite(ppm)) {
    setting.problem = "KAVREN_SIM_CLOCK_PPM=" + text + " is not a number: " + range;
  } else if (std::fabs(ppm) > kMaxClockPpmSetting) {
    setting.problem = "KAVREN_SIM_CLOCK_PPM=" + text + " is out of range: " + range;
  } else {
    setting.ppm = ppm;
  }
  return setting;
}

StartSignalSetting ParseStartSignalMs(const std::string& text) {
  StartSignalSetting setting;
  if (text.empty()) return setting;
  const std::string range = "it takes whole milliseconds, 0 to " + std::to_string(kMaxStartSignalMs);
  const bool negative = text[0] == '-';
  // Twelve characters at most, sign included, keep strtoll below from overflowing. A lone "-" has
  // no digit and fails here, while "-5" passes and is refused later as out of range.
  bool digits = text.size() > (negative ? 1u : 0u) && text.size() <= 12;
  for (size_t i = negative ? 1 : 0; i < text.size(); ++i) digits = digits && text[i] >= '0' && text[i] <= '9';
  if (!digits) {
    setting.problem = "KAVREN_SIM_START_SIGNAL_MS=" + text + " is not a whole number: " + range;
    return setting;
  }
  const int64_t ms = std::strtoll(text.c_str(), nullptr, 10);
  if (negative || ms > kMaxStartSignalMs) {
    setting.problem = "KAVREN_SIM_START_SIGNAL_MS=" + text + " is out of range: " + range;
    return setting;
  }
  setting.delayNanos = ms * 1000000;
  return setting;
}

std::string PresetsKnown() {
  return "default, small, grouping, empty, scale:N with N = 1 to " + std::to_string(kMaxScaleSensors) +
         ", devices:N with N = 1 to " + std::to_string(kMaxScaleSensors / 16) + ", block:N with N = 1 to " +
         std::to_string(kMaxBlockCount);
}

std::string PresetProblem(const std::string& request) {
  const SystemModel model = BuildPreset(request);
  // Depends on the marker text BuildPreset puts into the model's name: if that wording changes
  // without this line, unknown presets pass as good ones.
  if (model.presetName.find("(unknown preset") == std::string::npos) return "";
  return "no preset \"" + request + "\" (it has " + PresetsKnown() + ")";
}

std::string FaultsKnown() {
  return "oversize[:N], negative[:N], novalues[:N] with N = 1 to " + std::to_string(kMaxFaultEvery) +
         ", queue:N with N = 1 to " + std::to_string(kMaxQueueFrames) + ", longtexts, longids, entries4096, none";
}

std::string FaultProblem(const std::string& text) {
  const FaultSet faults = ParseFaults(text);
  if (faults.unknown.empty()) return "";
  return "KAVREN_SIM_FAULT=" + text + ": the simulated system does not know a fault asked for: \"" +
         faults.unknown.front() + "\" (it knows " + FaultsKnown() + ")";
}

}  // namespace kavrensim
