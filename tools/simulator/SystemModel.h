// What one simulated sensor system consists of: its sensors, its entries with
// their answers, and the catalogue positions the plug-in makes of them.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/simulator/FramePacing.h"
#include "tools/simulator/SignalModel.h"

namespace kavrensim {

struct SensorSpec {
  std::string key;    // sensor key: the entry ids of the sensor up to their first "+"
  std::string name;   // answer to code 0
  std::string label;  // answer to code 9
};

struct EntrySpec {
  std::string id;
  std::string channelName;  // code 0
  std::string unit;         // code 2
  std::string deviceKey;    // code 3
  ExactRate rate;           // what the pacing uses
  double reportedRate = 0;  // what kavren_initialize reports
  SignalSource source;
};

// One catalogue position: a distinct device key, with its channels in the
// component order of the host device (outputs in first-occurrence order,
// components in entry order).
struct PositionSpec {
  std::string deviceKey;
  ExactRate rate;                 // that of the device's first entry
  std::vector<int32_t> channels;  // entry indices, in component order
};

struct SystemModel {
  std::string presetName;
  int32_t blockCount = 1;
  std::vector<SensorSpec> sensors;
  std::vector<EntrySpec> entries;

  // Derived from the above by FinishModel.
  std::string entryList;
  std::vector<double> sampleRates;  // per entry, in list order
  std::unordered_map<std::string, std::unordered_map<int32_t, std::string>> answers;
  std::vector<PositionSpec> positions;

  // The answer to `code` about `id`; "" when there is none. The text lives as
  // long as the model.
  const char* Answer(const char* id, int32_t code) const;
  int32_t ChannelCount(int32_t position) const;
};

// Fills the derived fields once sensors and entries are final.
void FinishModel(SystemModel& model);

// The positions, as the plug-in groups the entries by their answers.
std::vector<PositionSpec> GroupIntoPositions(const SystemModel& model);

}  // namespace kavrensim
