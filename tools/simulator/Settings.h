// The simulated system's settings as text, each read one way with its range,
// so that the library and a checker that refuses a bad one up front cannot
// disagree about what is bad.
#pragma once

#include <cstdint>
#include <string>

namespace kavrensim {

constexpr double kMaxClockPpmSetting = 1000.0;
constexpr int64_t kMaxStartSignalMs = 3600000;  // an hour
constexpr int64_t kMaxFaultEvery = 1000000;
constexpr int64_t kMaxQueueFrames = 4096;  // the queue's own size

// Each: the value, or `problem` naming the variable, the value and the range.
struct ClockPpmSetting {
  double ppm = 0.0;  // unset or empty: 0
  std::string problem;
};
ClockPpmSetting ParseClockPpm(const std::string& text);

struct StartSignalSetting {
  int64_t delayNanos = -1;  // unset or empty: none
  std::string problem;
};
StartSignalSetting ParseStartSignalMs(const std::string& text);

// Empty when the preset exists; otherwise what is wrong, e.g.
// `no preset "scale:0" (scale:N takes N = 1 to 1024)`.
std::string PresetProblem(const std::string& request);
// The presets and their ranges, for a message or a help text.
std::string PresetsKnown();

// Empty when every fault named is known; otherwise the first one that is not,
// with the faults there are.
std::string FaultProblem(const std::string& text);
std::string FaultsKnown();

}  // namespace kavrensim
