#include "tools/simulator/SystemModel.h"

namespace kavrensim {

const char* SystemModel::Answer(const char* id, int32_t code) const {
  if (id == nullptr) return "";
  const auto byId = answers.find(id);
  if (byId == answers.end()) return "";
  const auto byCode = byId->second.find(code);
  return byCode == byId->second.end() ? "" : byCode->second.c_str();
}

int32_t SystemModel::ChannelCount(int32_t position) const {
  if (position < 0 || position >= static_cast<int32_t>(positions.size())) return 0;
  return static_cast<int32_t>(positions[static_cast<size_t>(position)].channels.size());
}

void FinishModel(SystemModel& model) {
  model.entryList.clear();
  model.sampleRates.clear();
  model.answers.clear();
  for (const EntrySpec& e : model.entries) {
    model.entryList += e.id;
    model.entryList += '|';
    model.sampleRates.push_back(e.reportedRate);
    auto& a = model.answers[e.id];
    a[0] = e.channelName;
    a[2] = e.unit;
    a[3] = e.deviceKey;
  }
  // A sensor key that is also an entry id (an entry without "+") has a single
  // code-0 answer: the sensor name, which the presets then use as its channel name.
  for (const SensorSpec& s : model.sensors) {
    auto& a = model.answers[s.key];
    a[0] = s.name;
    a[9] = s.label;
  }
  model.positions = GroupIntoPositions(model);
}

}  // namespace kavrensim
