#include "tools/hostsim/PluginLogLines.h"

namespace hostsim {

namespace {

constexpr int32_t kErrorLevel = 3;
constexpr const char* kStopThrowsAway = "its stop throws them away";

// The one place the plug-in's wording is matched. At level 1 "behind real
// time" is a lag with nothing lost: the caller takes level 3 only.
std::optional<ShortfallSaid> ShortfallPhrase(const std::string& text) {
  struct Phrase {
    const char* words;
    ShortfallSaid says;
  };
  static const Phrase kPhrases[] = {
      {"never reached the plug-in", ShortfallSaid::kNeverReached},
      {"lacks about", ShortfallSaid::kLacking},
      {kStopThrowsAway, ShortfallSaid::kStopThrewAway},
      {"behind real time", ShortfallSaid::kBehindRealTime},
      {"clock runs", ShortfallSaid::kClock},
  };
  // A line that says two things ("never reached ... (or the clock runs
  // slow)") is taken for the more telling.
  for (const Phrase& phrase : kPhrases) {
    if (text.find(phrase.words) != std::string::npos) return phrase.says;
  }
  return std::nullopt;
}

}  // namespace

bool NamesDevice(const std::string& text, const std::string& name) {
  const std::string named = "device " + name;
  for (size_t at = text.find(named); at != std::string::npos; at = text.find(named, at + 1)) {
    const std::string rest = text.substr(at + named.size(), 4);
    if (rest.compare(0, 1, ":") == 0 || rest == " is " || rest == " is") return true;
  }
  return false;
}

std::optional<ShortfallLine> ShortfallLineOf(const std::vector<LogLine>& lines, const std::string& device) {
  std::optional<ShortfallLine> best;
  for (const auto& line : lines) {
    if (line.level < kErrorLevel || !NamesDevice(line.text, device)) continue;
    const std::optional<ShortfallSaid> says = ShortfallPhrase(line.text);
    if (says && (!best || *says <= best->says)) best = ShortfallLine{*says, line.text};
  }
  return best;
}

bool SaysSamplesSitEarly(const std::vector<LogLine>& lines, const std::string& device) {
  for (const auto& line : lines) {
    if (line.level >= kErrorLevel && NamesDevice(line.text, device) && line.text.find("early") != std::string::npos)
      return true;
  }
  return false;
}

bool SaysAStopThrowsFramesAway(const std::vector<LogLine>& lines) {
  for (const auto& line : lines) {
    if (line.level >= kErrorLevel && line.text.find(kStopThrowsAway) != std::string::npos) return true;
  }
  return false;
}

}  // namespace hostsim
