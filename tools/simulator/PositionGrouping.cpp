// The plug-in's grouping, redone from the answers: one position per distinct
// device key, outputs named "sensor name (label)" per run of equal sensor keys.
#include <string>
#include <vector>

#include "tools/simulator/SystemModel.h"

namespace kavrensim {
namespace {

struct OutputGroup {
  std::string name;
  std::vector<int32_t> entries;
};

struct DeviceGroup {
  std::string key;
  ExactRate rate;
  std::vector<OutputGroup> outputs;
};

}  // namespace

std::vector<PositionSpec> GroupIntoPositions(const SystemModel& model) {
  std::vector<DeviceGroup> devices;
  std::string previousKey;
  std::string runOutput;
  for (size_t k = 0; k < model.entries.size(); ++k) {
    const std::string& id = model.entries[k].id;
    const std::string sensorKey = id.substr(0, id.find('+'));
    // Names are looked up once per run: keys A, A, B, A make three runs, and the last one rejoins
    // A's outputs through its equal name.
    if (sensorKey != previousKey) {
      runOutput = std::string(model.Answer(sensorKey.c_str(), 0)) + " (" + model.Answer(sensorKey.c_str(), 9) + ")";
      previousKey = sensorKey;
    }
    const std::string deviceKey = model.Answer(id.c_str(), 3);
    DeviceGroup* device = nullptr;
    for (DeviceGroup& d : devices) {
      if (d.key == deviceKey) device = &d;
    }
    if (device == nullptr) {
      // The first entry fixes the device's rate; later entries with another rate join without
      // changing it.
      devices.push_back(DeviceGroup{deviceKey, model.entries[k].rate, {}});
      device = &devices.back();
    }
    OutputGroup* output = nullptr;
    for (OutputGroup& o : device->outputs) {
      // Matched by name, not key, so two sensors with the same name and label share an output
      // within a device.
      if (o.name == runOutput) output = &o;
    }
    if (output == nullptr) {
      device->outputs.push_back(OutputGroup{runOutput, {}});
      output = &device->outputs.back();
    }
    output->entries.push_back(static_cast<int32_t>(k));
  }

  std::vector<PositionSpec> positions;
  for (const DeviceGroup& d : devices) {
    PositionSpec p{d.key, d.rate, {}};
    for (const OutputGroup& o : d.outputs) {
      // Channels go output by output, not in entry order: if entries 0 and 2 belong to one output
      // and 1 to the next, the position lists 0, 2, 1.
      p.channels.insert(p.channels.end(), o.entries.begin(), o.entries.end());
    }
    positions.push_back(std::move(p));
  }
  return positions;
}

}  // namespace kavrensim
