// The host simulator's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "tools/hostsim/LibraryLoader.h"

namespace hostsim {

struct HostOptions {
  std::string vddPath;                           // empty: KavrenQuiven.vdd next to the executable
  LoadMode load = LoadMode::kAlteredSearchPath;  // how the plug-in is loaded (Windows)
  double durationSeconds = 10.0;
  std::string preset = "default";
  bool startTrigger = false;
  bool stopTrigger = false;
  bool triggerOutputs = false;
  std::optional<int> refuseDevice;  // 0-based, in the order the plug-in offers devices
  std::optional<double> redeclareAtSeconds;
  std::optional<double> restartAtSeconds;  // SoftwareStart on every device again
  std::string outDir = "capture";
  std::string runName;  // --name: part of the run's folder name; checked safe
  bool quiet = false;
  int slowWriteMs = 0;
  int slowWriteEvery = 1;
  bool slowWriteRandom = false;
  int failWritesEvery = 0;             // 0: no write fails; 1: every write; N: every Nth
  int64_t failCaptureAfterBytes = -1;  // below 0: the capture's files are written as the disk allows
  bool resultsEverywhere = false;
  int cycles = 1;
  std::string jsonPath;
  double readyTimeoutSeconds = 5.0;
  double shutdownTimeoutSeconds = 10.0;
  double plotSeconds = 3.0;
  bool showVersion = false;  // --version: print the versions and stop
  bool noPlot = false;       // long or large captures: drawing them checks nothing and takes minutes
};

// The text --help prints after the options: presets, faults, exit codes.
extern const char* const kHelpEpilogue;

// Empty after --help, which it prints to `out`. Throws std::exception on a
// malformed command line. An option given more than once takes its last value.
std::optional<HostOptions> ParseHostOptions(int argc, const char* const* argv, std::ostream& out);

}  // namespace hostsim
