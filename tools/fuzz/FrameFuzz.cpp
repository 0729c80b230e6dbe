// Frames of any shape against a small catalogue: whatever the counts and
// values, every frame a device writes is exactly the block of its position
// at its true index, the frames that cannot be delivered are counted as
// dropped and leave a gap of their samples, each kind of fault is logged once
// per device, and nothing is read or written out of bounds (AddressSanitizer
// watches that).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "acquisition/FrameSplitter.h"
#include "tests/support/FakeHost.h"

namespace {

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "frame invariant violated: %s\n", what);
  __builtin_trap();
}

struct PolledFrame {
  uint32_t declareBefore = 0;  // bit d: the host declares device d's session just before this frame
  bool nullCounts = false;
  bool nullValues = false;
  std::vector<int32_t> counts;   // one per catalogue position
  std::vector<uint32_t> values;  // every block the counts describe, then perhaps a few more
};

int32_t FuzzedCount(FuzzedDataProvider& input, int32_t declared) {
  switch (input.ConsumeIntegralInRange<int>(0, 4)) {
    case 0: return 0;
    case 1: return declared;
    case 2: return input.ConsumeIntegralInRange<int32_t>(std::numeric_limits<int32_t>::min(), -1);
    // Larger than the buffer, but within what a library could hand over.
    case 3: return input.ConsumeIntegralInRange<int32_t>(declared, declared * 4 + 4096);
    default: return input.ConsumeIntegralInRange<int32_t>(0, declared);
  }
}

// What each device should have received, from the frames alone.
struct DeviceExpectation {
  std::vector<std::vector<uint32_t>> blocks;
  std::vector<int64_t> firstSamples;  // every frame, dropped or not, moves the index on
  int64_t dropped = 0;
  bool negative = false;
  bool missing = false;
  bool oversized = false;
};

size_t LinesAbout(const fakes::HostServices& host, const std::string& device, const std::string& fault) {
  size_t n = 0;
  for (const auto& line : host.Lines()) {
    n += line.text.find("device " + device + ":") != std::string::npos && line.text.find(fault) != std::string::npos;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  fakes::ResultPool pool;
  fakes::HostServices host;

  DeviceCatalogue catalogue(input.ConsumeIntegralInRange<size_t>(1, 5));
  std::vector<int32_t> declaredCounts;
  std::vector<std::unique_ptr<fakes::DeviceContext>> contexts;
  DeviceVector devices;
  for (size_t p = 0; p < catalogue.size(); ++p) {
    CatalogueDevice& entry = catalogue[p];
    entry.name = "D" + std::to_string(p);
    entry.channelCount = input.ConsumeIntegralInRange<int32_t>(1, 6);
    const int32_t samplesPerChannel = input.ConsumeIntegralInRange<int32_t>(0, 30);
    declaredCounts.push_back(samplesPerChannel * entry.channelCount);
    if (!input.ConsumeBool()) continue;  // the host refused this one
    contexts.push_back(std::make_unique<fakes::DeviceContext>(pool));
    devices.push_back(boost::make_shared<vDevice>(&host, 100.0, samplesPerChannel, declaredCounts.back(), 1,
                                                  std::vector<int32_t>{0}, static_cast<int32_t>(p), entry.name));
    devices.back()->Attach(contexts.back().get());
  }

  std::vector<PolledFrame> frames(input.ConsumeIntegralInRange<size_t>(1, 6));
  for (size_t f = 0; f < frames.size(); ++f) {
    PolledFrame& frame = frames[f];
    frame.declareBefore = input.ConsumeIntegral<uint8_t>() & (input.ConsumeBool() ? 0xffu : 0u);
    const int shape = input.ConsumeIntegralInRange<int>(0, 9);
    frame.nullCounts = shape == 0;
    frame.nullValues = shape == 1;
    int64_t total = 0;
    for (size_t p = 0; p < catalogue.size(); ++p) {
      frame.counts.push_back(FuzzedCount(input, declaredCounts[p]));
      total += std::max(frame.counts.back(), 0);
    }
    total += input.ConsumeIntegralInRange<int>(0, 8);
    for (int64_t i = 0; i < total; ++i) frame.values.push_back(static_cast<uint32_t>(f << 24 | i));
  }

  fakes::SessionDeclaration session;
  for (const PolledFrame& frame : frames) {
    // A new session sizes the buffer for the last frame handed over, while
    // that frame may still be in flight.
    for (size_t d = 0; d < devices.size(); ++d) {
      if (frame.declareBefore & (1u << d)) devices[d]->DeclareSession(1, &session);
    }
    KavrenFrameBuf buf{};
    buf.counts = frame.nullCounts ? nullptr : frame.counts.data();
    buf.values = frame.nullValues ? nullptr : frame.values.data();
    HandOverFrame(buf, devices, catalogue);
  }
  JoinDeliveries(devices);

  for (size_t d = 0; d < devices.size(); ++d) {
    const vDevice& device = *devices[d];
    const auto p = static_cast<size_t>(device.cataloguePosition);
    DeviceExpectation expected;
    int32_t capacity = declaredCounts[p];
    int32_t lastCount = declaredCounts[p];
    const int32_t channels = catalogue[p].channelCount;
    int64_t index = 0;
    for (const PolledFrame& frame : frames) {
      if (frame.declareBefore & (1u << d)) capacity = lastCount;
      if (frame.nullCounts) {
        ++expected.dropped;
        expected.missing = true;
        index += device.samplesPerChannel;  // the count is unknown: the device's frame passes
        continue;
      }
      int64_t offset = 0;
      for (size_t q = 0; q < p; ++q) offset += std::max(frame.counts[q], 0);
      const int32_t count = frame.counts[p];
      if (count < 0 || (count > 0 && frame.nullValues)) {
        ++expected.dropped;
        (count < 0 ? expected.negative : expected.missing) = true;
        index += count < 0 ? device.samplesPerChannel : count / channels;
        continue;
      }
      expected.firstSamples.push_back(index);
      index += count / channels;
      if (count > capacity) {
        expected.oversized = true;
        capacity = count;
      }
      lastCount = count;
      expected.blocks.emplace_back(frame.values.begin() + offset, frame.values.begin() + offset + count);
    }

    const std::vector<fakes::WrittenFrame> written = contexts[d]->Frames();
    Require(written.size() == expected.blocks.size(), "every deliverable frame is written, and only those");
    Require(device.stream.framesDropped.load() == expected.dropped, "every other frame counts as dropped");
    for (size_t k = 0; k < written.size(); ++k) {
      const fakes::WrittenFrame& frame = written[k];
      const auto count = static_cast<int32_t>(expected.blocks[k].size());
      Require(frame.valueCount == count, "a written frame has its block's value count");
      Require(frame.values == expected.blocks[k], "a written frame carries exactly its position's block");
      Require(frame.samplesPerChannel == count / channels, "samples per channel follow the count");
      Require(frame.firstSample == expected.firstSamples[k],
              "the first sample advances by every frame's samples, a dropped frame's too");
    }
    Require(LinesAbout(host, device.name, "reported") == (expected.negative ? 1u : 0u),
            "a negative count is logged once per device");
    Require(LinesAbout(host, device.name, "without counts") + LinesAbout(host, device.name, "brought none") ==
                (expected.missing ? 1u : 0u),
            "missing values are logged once per device");
    Require(LinesAbout(host, device.name, "exceeded its buffer") == (expected.oversized ? 1u : 0u),
            "an oversized frame is logged once per device");
  }
  return 0;
}
