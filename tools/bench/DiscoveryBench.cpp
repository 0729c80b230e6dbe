// Discovery of 16, 256 and 4,096 entries, beside the cost of only asking the
// stand-in the same questions and copying its answers, which any discovery
// pays whatever it does with them. The stand-in is the toolkit's fake,
// answering from a table built once and recording nothing, so that the
// figures are discovery's and not the fake's.
#include <benchmark/benchmark.h>

#include <string>

#include "catalogue/BuildCatalogue.h"
#include "tools/bench/SyntheticSystem.h"

namespace {

void BM_Discovery(benchmark::State& state) {
  FakeInterop system;
  SyntheticSystem answers(system, static_cast<int32_t>(state.range(0)));
  KavrenMetadataBuf metadata;
  for (auto _ : state) {
    DeviceCatalogue catalogue = BuildCatalogue(system, metadata);
    benchmark::DoNotOptimize(catalogue.data());
  }
  state.counters["entries"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_Discovery)->Arg(16)->Arg(256)->Arg(4096)->Unit(benchmark::kMicrosecond);

void BM_DiscoveryRequestsOnly(benchmark::State& state) {
  FakeInterop system;
  SyntheticSystem answers(system, static_cast<int32_t>(state.range(0)));
  KavrenMetadataBuf metadata;
  for (auto _ : state) {
    const std::string list = system.Initialize(&metadata, 2, 1, true);
    std::string previousKey;
    size_t begin = 0;
    for (size_t bar = list.find('|'); bar != std::string::npos; begin = bar + 1, bar = list.find('|', begin)) {
      const std::string entry = list.substr(begin, bar - begin);
      const std::string key = entry.substr(0, entry.find('+'));
      std::string answer = system.InfoRequest(entry.c_str(), KavrenInfo::kUnit);
      if (key != previousKey) {
        answer = system.InfoRequest(key.c_str(), KavrenInfo::kName);
        answer = system.InfoRequest(key.c_str(), KavrenInfo::kLabel);
        previousKey = key;
      }
      answer = system.InfoRequest(entry.c_str(), KavrenInfo::kName);
      answer = system.InfoRequest(entry.c_str(), KavrenInfo::kDeviceKey);
      benchmark::DoNotOptimize(answer.data());
    }
  }
}
BENCHMARK(BM_DiscoveryRequestsOnly)->Arg(16)->Arg(256)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace
