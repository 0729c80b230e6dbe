// A sensor system of the default preset's shape (each sensor one EMG entry
// and three accelerometer entries, two device keys) at any number of
// entries, answering from tables built once, so that a benchmark of
// discovery measures discovery and not the stand-in.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalogue/InteropApi.h"

class SyntheticSystem final : public InteropApi {
 public:
  explicit SyntheticSystem(int32_t entries) {
    static const char* const kinds[] = {"EMG", "ACC.X", "ACC.Y", "ACC.Z"};
    static const char* const channels[] = {"EMG 1", "ACC X", "ACC Y", "ACC Z"};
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
  }

  const char* Initialize(KavrenMetadataBuf* metadata, int32_t, int32_t, bool) override {
    metadata->blockCount = 1;
    metadata->sampleRates = rates.data();
    return entryList.c_str();
  }
  const char* InfoRequest(const char* id, int32_t code) override {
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
  bool Configure(bool, bool, bool, bool) override { return true; }
  void Start() override {}
  void Stop() override {}
  void Close() override {}
  bool PollData(KavrenFrameBuf*) override { return false; }

  const std::string& EntryList() const { return entryList; }

 private:
  enum Slot { kName, kUnit, kDevice, kLabel, kSlots };
  using Answers = std::array<std::string, kSlots>;
  std::unordered_map<std::string, Answers> answers;
  std::string entryList;
  std::vector<double> rates;
};
