// What one load-stream-shutdown-unload cycle showed, for the summary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/hostsim/DeviceCheck.h"
#include "tools/hostsim/HostResultLedger.h"

namespace hostsim {

struct DeviceOutcome {
  int32_t position = 0;
  std::string name;
  int32_t channelCount = 0;
  double sampleRate = 0.0;  // from the declared sample period; 0 when not declared
  bool valuesChecked = false;
  DeviceTally tally;
  int64_t failedWrites = 0;
  int64_t lostFrames = 0;  // handed out by the sensor system before Shutdown, never written
};

struct CycleOutcome {
  int cycle = 1;
  std::string outDir;
  std::string preset;  // as the simulated system reports it; empty without its extras
  bool simulatorExtras = false;
  int32_t pluginApiVersion = 0;
  bool initialiseResult = false;
  std::vector<DeviceOutcome> devices;
  std::vector<std::string> faults;  // outside any one device's stream
  std::vector<std::string> notes;
  ResultAccount results;
  int64_t framesPolled = 0;
  int64_t framesPolledBeforeShutdown = 0;
  int64_t overruns = 0;
  double streamingSeconds = 0.0;
  int64_t streamingCpuNanos = 0;
  int64_t shutdownNanos = 0;
  bool shutdownReturned = false;
  bool pluginUnloaded = false;
  int maxWritesInProgress = 0;

  bool Passed() const;
  // The reasons it did not pass, one short phrase each.
  std::vector<std::string> FailureReasons() const;
};

}  // namespace hostsim
