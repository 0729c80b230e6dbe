// Discovery against any entry list and any replies: the catalogue must still
// be one the host can declare, and it must account for every entry.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "catalogue/BuildCatalogue.h"
#include "fuzz/FuzzedInterop.h"

namespace {

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "discovery invariant violated: %s\n", what);
  __builtin_trap();
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The requests the library must have seen, in order, for this entry list.
void CheckRequestOrder(const std::vector<std::string>& entries, const std::vector<FuzzedInterop::Request>& requests) {
  size_t next = 0;
  auto expect = [&](const std::string& id, int32_t code) {
    Require(next < requests.size(), "fewer information requests than the entries need");
    Require(requests[next].id == id && requests[next].code == code, "information requests out of order");
    ++next;
  };
  std::string previousKey;
  for (size_t k = 0; k < entries.size(); ++k) {
    const std::string& entry = entries[k];
    const std::string key = entry.substr(0, entry.find('+'));
    expect(entry, KavrenInfo::kUnit);
    if (k == 0 || key != previousKey) {
      expect(key, KavrenInfo::kName);
      expect(key, KavrenInfo::kLabel);
      previousKey = key;
    }
    expect(entry, KavrenInfo::kName);
    expect(entry, KavrenInfo::kDeviceKey);
  }
  Require(next == requests.size(), "more information requests than the entries need");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  FuzzedInterop interop(input);
  KavrenMetadataBuf metadata;
  const Catalogue catalogue = BuildCatalogue(interop, metadata);

  const std::vector<std::string> entries = FuzzedInterop::Entries(interop.entryList.c_str());
  CheckRequestOrder(entries, interop.requests);

  // Each entry's device key is the reply to its last request.
  std::vector<std::string> deviceKeys;
  for (const auto& request : interop.requests) {
    if (request.code == KavrenInfo::kDeviceKey) deviceKeys.push_back(request.reply);
  }
  std::vector<std::string> firstOccurrence;
  std::map<std::string, int32_t> entriesPerKey;
  std::map<std::string, double> firstRate;
  for (size_t k = 0; k < deviceKeys.size(); ++k) {
    if (entriesPerKey[deviceKeys[k]]++ == 0) {
      firstOccurrence.push_back(deviceKeys[k]);
      firstRate[deviceKeys[k]] = interop.ratesGiven ? interop.rates[k] : 0.0;
    }
  }

  Require(catalogue.size() == firstOccurrence.size(), "one device per distinct device key");
  std::set<std::string> deviceNames;
  int64_t totalChannels = 0;
  for (size_t d = 0; d < catalogue.size(); ++d) {
    const CatalogueDevice& device = catalogue[d];
    Require(deviceNames.insert(device.name).second, "device names are unique");
    Require(device.name == firstOccurrence[d], "devices in the order their keys first occur");
    Require(SameBits(device.sampleRate, firstRate[device.name]), "a device keeps its first entry's rate");
    Require(!device.outputs.empty(), "no device without outputs");
    std::set<std::string> outputNames;
    int64_t components = 0;
    for (const CatalogueOutput& output : device.outputs) {
      Require(outputNames.insert(output.name).second, "output names are unique within a device");
      Require(!output.components.empty(), "no output without components");
      components += static_cast<int64_t>(output.components.size());
    }
    Require(device.channelCount == components, "channelCount is the sum of the outputs' components");
    Require(device.channelCount == entriesPerKey[device.name], "a device has a channel per entry with its key");
    totalChannels += device.channelCount;
  }
  Require(totalChannels == static_cast<int64_t>(entries.size()), "every entry is exactly one channel");
  return 0;
}
