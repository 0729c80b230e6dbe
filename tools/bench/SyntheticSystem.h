// A sensor system of the default preset's shape (each sensor one EMG entry
// and three accelerometer entries, two device keys) at any number of
// entries, scripted into the toolkit's fake interop library: discovery
// answers come from tables built once, and the fake records nothing.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "tests/support/FakeInterop.h"

class SyntheticSystem {
 public:
  // Scripts `interop`, which must not outlive this object.
  SyntheticSystem(FakeInterop& interop, int32_t entries) {
    static const char* const kinds[] = {"EMG", "ACC.X", "ACC.Y", "ACC.Z"};
    static const char* const channels[] = {"EMG 1", "ACC X", "ACC Y", "ACC Z"};
    std::string entryList;
    std::vector<double> rates;
    for (int32_t e = 0; e < entries; ++e) {
      const int32_t sensor = e / 4 + 1;
      const std::string key = "QVS-" + std::to_string(41000 + sensor);
      if (e % 4 == 0) {
        Answers& s = answers[key];
        s[kName] = "Quiven EMG Sensor";
        s[kLabel] = std::to_string(sensor);
      }
      const std::string id = key + "+" + kinds[e % 4];
      Answers& a = answers[id];
      a[kName] = channels[e % 4];
      a[kUnit] = e % 4 == 0 ? "VOLTS" : "METERS_SECOND";
      a[kDevice] = e % 4 == 0 ? "Quiven EMG" : "Quiven ACC";
      entryList += id + "|";
      rates.push_back(e % 4 == 0 ? 2148.148148148148 : 148.1481481481481);
    }
    interop.SetRecording(false);
    interop.SetEntries(entryList, rates);
    interop.AnswerWith([this](const char* id, int32_t code) { return Answer(id, code); });
  }

 private:
  enum Slot { kName, kUnit, kDevice, kLabel, kSlots };
  using Answers = std::array<std::string, kSlots>;

  const char* Answer(const char* id, int32_t code) const {
    const auto found = answers.find(id);
    if (found == answers.end()) return "";
    switch (code) {
      case KavrenInfo::kName: return found->second[kName].c_str();
      case KavrenInfo::kUnit: return found->second[kUnit].c_str();
      case KavrenInfo::kDeviceKey: return found->second[kDevice].c_str();
      case KavrenInfo::kLabel: return found->second[kLabel].c_str();
      default: return "";
    }
  }

  std::unordered_map<std::string, Answers> answers;
};
