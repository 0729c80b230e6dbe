// Small sensor systems for the fake interop library.
#pragma once

#include <string>
#include <vector>

#include "plugin/Version.h"
#include "tests/support/FakeInterop.h"

namespace scenarios {

// Three devices, in this catalogue order:
//   "Dev-A" at 2000 Hz: output "Probe (1)" [VOLTS] with 2 channels
//   "Dev-B" at 150 Hz:  output "Probe (2)" [METERS_SECOND] with 3 channels
//                       and output "Probe (3)" [Hz] with 1 channel
//   "Dev-C" at 1000 Hz: output "Probe (4)" [N] with 1 channel
inline void ThreeDevices(FakeInterop& interop) {
  interop.SetEntries("s1+a|s1+b|s2+x|s2+y|s2+z|s3+q|s4+e|", {2000, 2000, 150, 150, 150, 150, 1000});
  const struct {
    const char* sensor;
    const char* label;
  } sensors[] = {{"s1", "1"}, {"s2", "2"}, {"s3", "3"}, {"s4", "4"}};
  for (const auto& s : sensors) {
    interop.Answer(s.sensor, 0, "Probe");
    interop.Answer(s.sensor, 9, s.label);
  }
  const struct {
    const char* entry;
    const char* channel;
    const char* unit;
    const char* device;
  } entries[] = {
      {"s1+a", "EMG 1", "VOLTS", "Dev-A"},
      {"s1+b", "EMG 2", "VOLTS", "Dev-A"},
      {"s2+x", "ACC X", "METERS_SECOND", "Dev-B"},
      {"s2+y", "ACC Y", "METERS_SECOND", "Dev-B"},
      {"s2+z", "ACC Z", "METERS_SECOND", "Dev-B"},
      {"s3+q", "Rate", "Hz", "Dev-B"},
      {"s4+e", "Force", "N", "Dev-C"},
  };
  for (const auto& e : entries) {
    interop.Answer(e.entry, 0, e.channel);
    interop.Answer(e.entry, 2, e.unit);
    interop.Answer(e.entry, 3, e.device);
  }
}

// The fake definitions' record of a device's declaration: its seven texts.
inline std::string DeviceDeclaration(const std::string& name) {
  return "device:Kavren|" + name + "|" + KavrenVersion::kDeviceVersionText + "|" + name +
         "|EMG|Add Kavren System|Kavren Quiven System";
}

// What fake definitions record for ThreeDevices, call by call.
inline const std::vector<std::string> kThreeDeviceDeclarations = {
    DeviceDeclaration("Dev-A"),
    "output:Probe (1)|20",
    "component:EMG 1.1",
    "component:EMG 1.2",
    "parameter:StartTrigger|Start Input|Quiven will wait for a start signal|Triggering|0|1false|null",
    "parameter:StopTrigger|Stop Trigger|Quiven will wait for a stop signal|Triggering|0|1false|null",
    "parameter:TriggerOutputs|Trigger Outputs||Triggering|0|1false|null",
    "command:Start",
    "end",
    DeviceDeclaration("Dev-B"),
    "output:Probe (2)|8",
    "component:ACC X 2.1",
    "component:ACC Y 2.2",
    "component:ACC Z 2.3",
    "output:Probe (3)|12",
    "component:Rate 3.1",
    "end",
    DeviceDeclaration("Dev-C"),
    "output:Probe (4)|13",
    "component:Force 4.1",
    "end",
};

// The version exchange: what PluginAPIVersion answers after the host's
// HostAPIVersion(first, second), or without that call.
struct VersionExchange {
  bool callHost;
  int32_t first, second;
  int32_t expected;
};
inline const VersionExchange kVersionExchanges[] = {
    {false, 0, 0, 1}, {true, 7, 1, 1}, {true, 1, 2, 2}, {true, 1, 0, 2}, {true, 1, -1, 2}, {true, 1, 1, 1},
};

// Values 1000*position + i for a frame with the given counts.
inline FakeInterop::Frame NumberedFrame(const std::vector<int32_t>& counts, uint32_t base = 0) {
  FakeInterop::Frame frame;
  frame.counts = counts;
  for (size_t p = 0; p < counts.size(); ++p) {
    for (int32_t i = 0; i < counts[p]; ++i) frame.values.push_back(base + 1000u * static_cast<uint32_t>(p) + i);
  }
  return frame;
}

}  // namespace scenarios
