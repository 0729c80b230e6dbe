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

#include <deque>
#include <iterator>
#include <limits>

#include "catalogue/BuildCatalogue.h"
#include "tests/support/FakeInterop.h"

namespace {

// The interop library's side of one discovery, from the fuzz input: the
// entry list, the metadata and the reply to every information request, each
// request and reply recorded, so that the catalogue can be checked against
// what the library actually said.
class FuzzedSystem {
 public:
  struct Request {
    std::string id;
    int32_t code;
    std::string reply;  // as a C string reads it: up to the first NUL; empty for null
  };

  FuzzedSystem(FuzzedDataProvider& input, FakeInterop& interop) : input(input) {
    entryList = input.ConsumeBool() ? StructuredEntryList() : input.ConsumeRandomLengthString(4096);
    const size_t entries = Entries(entryList.c_str()).size();
    for (size_t i = 0; i < entries; ++i) rates.push_back(Rate());
    const int32_t blockCount = input.ConsumeIntegral<int32_t>();
    ratesGiven = input.ConsumeIntegralInRange<int>(0, 7) != 0;
    interop.SetRecording(false);
    interop.SetEntries(entryList, rates, blockCount, ratesGiven);
    interop.AnswerWith([this](const char* id, int32_t code) { return Reply(id, code); });
  }

  // Entries of a list as the library defines them: every identifier that a
  // "|" closes, up to the first NUL.
  static std::vector<std::string> Entries(const char* list) {
    std::vector<std::string> entries;
    std::string current;
    for (const char* p = list; *p != '\0'; ++p) {
      if (*p == '|') {
        entries.push_back(current);
        current.clear();
      } else {
        current += *p;
      }
    }
    return entries;
  }

  std::string entryList;
  std::vector<double> rates;  // one per entry
  bool ratesGiven = false;
  std::vector<Request> requests;

 private:
  const char* Reply(const char* id, int32_t code) {
    const int kind = input.ConsumeIntegralInRange<int>(0, 15);
    const char* reply;
    if (kind == 0) {
      reply = nullptr;  // breaks the library's promise; must not crash the host
    } else if (kind <= 7 && !replies.empty()) {
      // Reuse a reply given before, so that keys, names and labels collide often.
      reply = replies[input.ConsumeIntegralInRange<size_t>(0, replies.size() - 1)].c_str();
    } else if (kind == 8) {
      replies.emplace_back(input.ConsumeIntegralInRange<size_t>(0, 70000), input.ConsumeIntegral<char>());
      reply = replies.back().c_str();
    } else {
      replies.push_back(input.ConsumeRandomLengthString(64));
      reply = replies.back().c_str();
    }
    requests.push_back({id, code, reply != nullptr ? std::string(reply) : std::string()});
    return reply;
  }

  // Ids from a few sensor keys, with and without "+", so that runs start,
  // end and come back.
  std::string StructuredEntryList() {
    static const char* const keys[] = {"", "S1", "S2", "S1+", "+", "S3"};
    std::string list;
    const int count = input.ConsumeIntegralInRange<int>(0, 300);
    for (int i = 0; i < count; ++i) {
      list += keys[input.ConsumeIntegralInRange<size_t>(0, std::size(keys) - 1)];
      if (input.ConsumeBool()) list += "+" + std::to_string(input.ConsumeIntegralInRange<int>(0, 3));
      list += '|';
    }
    return list;
  }

  double Rate() {
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: return input.ConsumeFloatingPoint<double>();  // any double, also huge or negative
      case 1: return std::numeric_limits<double>::quiet_NaN();
      case 2:
        return input.ConsumeBool() ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
      default: return 2148.148148148148;
    }
  }

  FuzzedDataProvider& input;
  // Replies handed out stay valid for the whole discovery.
  std::deque<std::string> replies;
};

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "discovery invariant violated: %s\n", what);
  __builtin_trap();
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The requests the library must have seen, in order, for this entry list.
void CheckRequestOrder(const std::vector<std::string>& entries, const std::vector<FuzzedSystem::Request>& requests) {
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
  FakeInterop interop;
  FuzzedSystem system(input, interop);
  KavrenMetadataBuf metadata;
  const DeviceCatalogue catalogue = BuildCatalogue(interop, metadata);

  const std::vector<std::string> entries = FuzzedSystem::Entries(system.entryList.c_str());
  CheckRequestOrder(entries, system.requests);

  // Each entry's device key is the reply to its last request.
  std::vector<std::string> deviceKeys;
  for (const auto& request : system.requests) {
    if (request.code == KavrenInfo::kDeviceKey) deviceKeys.push_back(request.reply);
  }
  std::vector<std::string> firstOccurrence;
  std::map<std::string, int32_t> entriesPerKey;
  std::map<std::string, double> firstRate;
  for (size_t k = 0; k < deviceKeys.size(); ++k) {
    if (entriesPerKey[deviceKeys[k]]++ == 0) {
      firstOccurrence.push_back(deviceKeys[k]);
      firstRate[deviceKeys[k]] = system.ratesGiven ? system.rates[k] : 0.0;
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
