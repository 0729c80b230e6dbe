/*
 * Builds the catalogue in two passes over the entry list that Initialize returns. The first pass
 * makes every request and keeps the answers per entry; the second asks the library nothing and
 * groups those answers by device key and output name. Position joins the two: entry k of the list
 * is also index k of the library's sample rates, so no entry may be skipped or reordered between
 * them.
 */
#include "catalogue/BuildCatalogue.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// The library promises never to return null; a null is read as empty rather
// than crashing the host.
std::string Copy(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

std::string Ask(InteropApi& interop, const std::string& id, int32_t code) {
  return Copy(interop.InfoRequest(id.c_str(), code));
}

struct EntryFacts {
  std::string unit;
  std::string component;
  std::string deviceKey;
  size_t outputNameIndex;  // into the run output names
};

bool AllDigits(const std::string& text, size_t from) {
  if (from >= text.size()) return false;
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

}  // namespace

std::string ChannelLabel(const std::string& channelName) {
  // Only the last word is tested: "A 1 2" gives "A 1", while "12" has no space and "EMG " has
  // nothing after it, so both stay whole.
  const size_t space = channelName.rfind(' ');
  if (space != std::string::npos && AllDigits(channelName, space + 1)) {
    return channelName.substr(0, space);
  }
  return channelName;
}

DeviceCatalogue BuildCatalogue(InteropApi& interop, KavrenMetadataBuf& metadata) {
  std::memset(&metadata, 0, sizeof metadata);
  const std::string entryList =
      Copy(interop.Initialize(&metadata, KavrenArguments::kInitializeMode, KavrenArguments::kInitializeRevision,
                              KavrenArguments::kInitializeEnable));

  // First pass: every request, in list order.
  std::vector<std::string> runOutputNames;
  std::vector<EntryFacts> entries;
  std::string previousKey;
  std::string sensorLabel;
  int32_t position = 0;
  size_t begin = 0;
  // A bar ends an entry, so text after the last bar is ignored: "a|b|" and "a|b|c" both give a and
  // b.
  for (size_t bar = entryList.find('|'); bar != std::string::npos; begin = bar + 1, bar = entryList.find('|', begin)) {
    const std::string entry = entryList.substr(begin, bar - begin);
    EntryFacts facts;
    facts.unit = Ask(interop, entry, KavrenInfo::kUnit);

    const std::string sensorKey = entry.substr(0, entry.find('+'));
    // Only the previous key is compared, so a sensor key that comes back later starts a new run:
    // keys A, A, B, A give three runs with positions 1, 2, 1, 1.
    if (entries.empty() || sensorKey != previousKey) {
      position = 0;
      const std::string sensorName = Ask(interop, sensorKey, KavrenInfo::kName);
      sensorLabel = Ask(interop, sensorKey, KavrenInfo::kLabel);
      runOutputNames.push_back(sensorName + " (" + sensorLabel + ")");
      previousKey = sensorKey;
    }

    const std::string label = ChannelLabel(Ask(interop, entry, KavrenInfo::kName));
    ++position;
    // The second entry of a run, named "EMG 12" on a sensor labelled "7", becomes "EMG 7.2": the
    // number is its place in the run, not the channel's own.
    facts.component = label + " " + sensorLabel + "." + std::to_string(position);
    facts.deviceKey = Ask(interop, entry, KavrenInfo::kDeviceKey);
    facts.outputNameIndex = runOutputNames.size() - 1;
    entries.push_back(std::move(facts));
  }

  // Second pass: grouping. The maps only speed up the search for a name; the
  // vectors keep the first-occurrence order.
  DeviceCatalogue catalogue;
  std::unordered_map<std::string, size_t> deviceByName;
  // Runs parallel to the catalogue: element i indexes the outputs of device i, so both must grow
  // together.
  std::vector<std::unordered_map<std::string, size_t>> outputByName;
  for (size_t k = 0; k < entries.size(); ++k) {
    EntryFacts& facts = entries[k];
    const std::string& outputName = runOutputNames[facts.outputNameIndex];

    auto device = deviceByName.find(facts.deviceKey);
    if (device == deviceByName.end()) {
      CatalogueDevice fresh;
      fresh.name = facts.deviceKey;
      fresh.sampleRate = metadata.sampleRates != nullptr ? metadata.sampleRates[k] : 0.0;
      device = deviceByName.emplace(facts.deviceKey, catalogue.size()).first;
      catalogue.push_back(std::move(fresh));
      outputByName.emplace_back();
    }
    // Taken only after the push_back above, which may move the devices and leave an earlier
    // reference dangling.
    CatalogueDevice& target = catalogue[device->second];
    auto& outputs = outputByName[device->second];

    // The search stays within one device: a run spread over two devices gives each its own output,
    // and two runs of equal name in one device share one.
    auto output = outputs.find(outputName);
    if (output == outputs.end()) {
      CatalogueOutput fresh;
      fresh.name = outputName;
      fresh.unit = std::move(facts.unit);
      output = outputs.emplace(outputName, target.outputs.size()).first;
      target.outputs.push_back(std::move(fresh));
    }
    target.outputs[output->second].components.push_back(std::move(facts.component));
    ++target.channelCount;
  }
  return catalogue;
}
