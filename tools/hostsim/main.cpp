// kavren_hostsim: loads a device plug-in and drives it as the motion-capture
// host does, checking every frame it writes.
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <vector>

#include "tools/hostsim/CycleOutcome.h"
#include "tools/hostsim/HostCycle.h"
#include "tools/hostsim/HostOptions.h"
#include "tools/hostsim/ProgramEnvironment.h"
#include "tools/hostsim/RunSummary.h"
#include "tools/hostsim/VersionReport.h"

namespace {

constexpr int kExitPass = 0;
constexpr int kExitFail = 1;
constexpr int kExitUsage = 2;
constexpr int kExitShutdownHung = 3;
constexpr int kExitLoss = 4;

std::string DefaultPluginPath() {
  const std::string directory = hostsim::ExecutableDirectory();
  return (std::filesystem::path(directory.empty() ? "." : directory) / "KavrenQuiven.vdd").string();
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<hostsim::HostOptions> parsed;
  try {
    parsed = hostsim::ParseHostOptions(argc, argv, std::cout);
  } catch (const std::exception& error) {
    std::cerr << "kavren_hostsim: " << error.what() << "\n";
    return kExitUsage;
  }
  if (!parsed) return kExitPass;
  const hostsim::HostOptions& options = *parsed;
  const std::string vddPath = options.vddPath.empty() ? DefaultPluginPath() : options.vddPath;
  if (options.showVersion) {
    hostsim::PrintVersions(vddPath, std::cout);
    return kExitPass;
  }

  std::vector<hostsim::CycleOutcome> cycles;
  for (int cycle = 1; cycle <= options.cycles; ++cycle) {
    const std::string outDir =
        options.cycles == 1
            ? options.outDir
            : (std::filesystem::path(options.outDir) / ("cycle-" + std::to_string(cycle))).string();
    if (options.cycles > 1) std::cout << "=== cycle " << cycle << " of " << options.cycles << "\n";
    try {
      cycles.push_back(hostsim::RunHostCycle(options, vddPath, outDir, cycle, std::cout));
    } catch (const hostsim::UnusableRun& error) {
      std::cerr << "kavren_hostsim: " << error.what() << "; nothing was streamed\n";
      std::cout << "RESULT: FAIL " << error.what() << "\n";
      return kExitUsage;
    } catch (const std::exception& error) {
      std::cerr << "kavren_hostsim: " << error.what() << "\n";
      std::cout << "RESULT: FAIL " << error.what() << "\n";
      return kExitUsage;
    }
    hostsim::PrintCycleSummary(cycles.back(), std::cout);
    if (!cycles.back().shutdownReturned || !cycles.back().pluginUnloaded) break;
  }
  if (!options.jsonPath.empty()) hostsim::WriteJsonSummary(cycles, options.jsonPath);
  hostsim::PrintVerdict(cycles, std::cout);
  std::cout.flush();

  const hostsim::Verdict verdict = hostsim::OverallVerdict(cycles);
  const int status = !cycles.back().shutdownReturned     ? kExitShutdownHung
                     : verdict == hostsim::Verdict::kPass ? kExitPass
                     : verdict == hostsim::Verdict::kLoss ? kExitLoss
                                                          : kExitFail;
  if (!cycles.back().pluginUnloaded) {
    // The plug-in's code may still be running: leave without tearing anything down.
    std::_Exit(status);
  }
  return status;
}
