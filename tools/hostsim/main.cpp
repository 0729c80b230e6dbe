// kavren_hostsim: loads a device plug-in and drives it as the motion-capture
// host does, checking every frame it writes.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <system_error>
#include <vector>

#include "tools/hostsim/CaptureFile.h"
#include "tools/hostsim/CycleOutcome.h"
#include "tools/hostsim/HostCycle.h"
#include "tools/hostsim/HostOptions.h"
#include "tools/hostsim/Interruption.h"
#include "tools/hostsim/ProgramEnvironment.h"
#include "tools/hostsim/RunFolder.h"
#include "tools/hostsim/RunRecord.h"
#include "tools/hostsim/RunSummary.h"
#include "tools/hostsim/SimulatedSettings.h"
#include "tools/hostsim/VersionReport.h"

namespace {

// Exit codes. A run stopped by a signal can also leave with 128 plus the signal's number, 130 for
// SIGINT.
constexpr int kExitPass = 0;
constexpr int kExitFail = 1;
constexpr int kExitCannotStart = 2;
constexpr int kExitShutdownHung = 3;
constexpr int kExitLoss = 4;

std::string DefaultPluginPath() {
  // Looks beside the executable, whatever folder the program was started from; if that folder is
  // unknown, the current one is used.
  const std::string directory = hostsim::ExecutableDirectory();
  return (std::filesystem::path(directory.empty() ? "." : directory) / "KavrenQuiven.vdd").string();
}

int CannotStart(const std::string& why) {
  // The reason goes to both streams, so a caller that reads only stdout still finds a RESULT line.
  std::cerr << "kavren_hostsim: " << why << "\n";
  std::cout << "RESULT: ERROR " << why << "\n";
  std::cout.flush();
  return kExitCannotStart;
}

// What the run was asked for, as parsed: the command line alone leaves the defaults unsaid.
std::string OptionsText(const hostsim::HostOptions& options, const std::string& vddPath) {
  std::ostringstream text;
  text << "vdd " << vddPath << ", preset " << options.preset << ", duration " << options.durationSeconds
       << " s, cycles " << options.cycles << ", out " << options.outDir;
  if (!options.runName.empty()) text << ", name " << options.runName;
  if (options.restartAtSeconds) text << ", restart at " << *options.restartAtSeconds << " s";
  if (options.redeclareAtSeconds) text << ", redeclare at " << *options.redeclareAtSeconds << " s";
  if (const char* fault = std::getenv("KAVREN_SIM_FAULT")) text << ", KAVREN_SIM_FAULT=" << fault;
  return text.str();
}

// Prints the text and keeps it in run.txt.
void Report(const std::string& text, hostsim::RunRecord& record) {
  std::cout << text;
  record.Text(text);
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<hostsim::HostOptions> parsed;
  try {
    parsed = hostsim::ParseHostOptions(argc, argv, std::cout);
  } catch (const std::exception& error) {
    return CannotStart(error.what());
  }
  // No options and no exception means there is nothing to run, which counts as success.
  if (!parsed) return kExitPass;
  const hostsim::HostOptions& options = *parsed;
  const std::string vddPath = options.vddPath.empty() ? DefaultPluginPath() : options.vddPath;
  // Comes before the settings check, so a bad simulator variable can't keep the version from being
  // printed.
  if (options.showVersion) {
    hostsim::PrintVersions(vddPath, std::cout);
    return kExitPass;
  }
  // Checked before the folder is made, so a refused setting leaves nothing to clean up.
  if (const std::string problem = hostsim::SimulatedSettingsProblem(options.preset, hostsim::ProcessVariable);
      !problem.empty())
    return CannotStart(problem);
  hostsim::StopOnInterruption();
  hostsim::CaptureFile::FailWritesAfter(options.failCaptureAfterBytes);

  const std::time_t start = std::time(nullptr);
  hostsim::RunFolder folder;
  try {
    folder = hostsim::MakeRunFolder(options.outDir, start, options.runName);
  } catch (const std::exception& error) {
    return CannotStart(std::string(error.what()) + "; nothing was streamed");
  }
  std::cout << "Capture folder: " << folder.path << "\n";
  // Held by pointer so that notStarted can destroy it before it deletes the folder.
  auto record = std::make_unique<hostsim::RunRecord>(folder, start, std::vector<std::string>(argv, argv + argc));
  record->Line("options", OptionsText(options, vddPath));
  record->Line("host simulator", hostsim::HostSimulatorVersion());
  // A run that never streamed leaves no folder, and `latest` stays at the last one that did.
  const auto notStarted = [&](const std::string& why) {
    // True when an earlier cycle did stream: the folder then stays, with the error in its record.
    if (record->Streamed()) {
      record->Line("result", "ERROR " + why);
      record->Close();
    } else {
      // Destroyed first, because Windows refuses to delete a file that is still open. The
      // remove_all overload with an error code reports a failure as a note instead of throwing.
      record.reset();
      std::error_code error;
      std::filesystem::remove_all(folder.path, error);
      std::cout << "NOTE: nothing streamed; " << folder.path
                << (error ? " could not be removed: " + error.message() : std::string(" removed")) << "\n";
    }
    return CannotStart(why);
  };
  // A summary of an earlier run must not pass for this one's.
  if (!options.jsonPath.empty()) {
    std::error_code error;
    // symlink_status looks at the link itself, so a link to a directory is removed while a real
    // directory is kept; remove would delete an empty one. Errors are ignored, as a missing file
    // is the normal case.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(options.jsonPath, error)))
      std::filesystem::remove(options.jsonPath, error);
  }

  std::vector<hostsim::CycleOutcome> cycles;
  for (int cycle = 1; cycle <= options.cycles; ++cycle) {
    // A single cycle writes straight into the run folder; with several, each gets its own
    // subfolder, cycle-1 onwards.
    const std::string outDir = options.cycles == 1
                                   ? folder.path
                                   : (std::filesystem::path(folder.path) / ("cycle-" + std::to_string(cycle))).string();
    if (options.cycles > 1) std::cout << "=== cycle " << cycle << " of " << options.cycles << "\n";
    try {
      // The outcome is added only when the cycle returns, so one that throws leaves no entry. The
      // run then ends here, without a JSON summary or a verdict.
      cycles.push_back(hostsim::RunHostCycle(options, vddPath, outDir, cycle, std::cout, record.get()));
    } catch (const std::exception& error) {
      return notStarted(std::string(error.what()) + "; nothing was streamed");
    }
    // Built as a string first so that the console and run.txt get the same text.
    std::ostringstream summary;
    hostsim::PrintCycleSummary(cycles.back(), summary);
    Report(summary.str(), *record);
    // After a hung shutdown or a plug-in that is still loaded, another cycle would not start from
    // a fresh load.
    if (!cycles.back().shutdownReturned || !cycles.back().pluginUnloaded) break;
    // Tested after the summary, so an interrupted cycle is still reported.
    if (!cycles.back().interruptedBy.empty()) break;
  }
  // Written before the verdict is formed, so that a failure is already among the last cycle's
  // problems by then. back() needs at least one finished cycle, here and below.
  if (!options.jsonPath.empty()) {
    const std::string problem = hostsim::WriteJsonSummary(cycles, options.jsonPath);
    if (!problem.empty()) cycles.back().captureProblems.push_back(problem);
  }
  std::ostringstream verdictLine;
  hostsim::PrintVerdict(cycles, verdictLine);
  Report(verdictLine.str(), *record);
  record->Line("ended", hostsim::UtcTimestamp(std::time(nullptr)));
  // The record closes after the verdict line is in it. A failure here is only printed; it changes
  // neither the verdict nor the exit code.
  const std::string recordProblem = record->Close();
  if (!recordProblem.empty()) std::cout << "NOTE: run.txt not written whole: " << recordProblem << "\n";
  std::cout << "Capture in " << folder.path << "\n";
  // std::_Exit below neither flushes streams nor runs destructors, so all output must be out by
  // now.
  std::cout.flush();

  const hostsim::Verdict verdict = hostsim::OverallVerdict(cycles);
  const int stopSignal = hostsim::StopSignal();
  // The first match wins: a run interrupted by SIGINT whose shutdown hangs exits with 3, not 130,
  // and a signal outranks the verdict.
  const int status = !cycles.back().shutdownReturned      ? kExitShutdownHung
                     : stopSignal != 0                    ? 128 + stopSignal
                     : verdict == hostsim::Verdict::kPass ? kExitPass
                     : verdict == hostsim::Verdict::kLoss ? kExitLoss
                                                          : kExitFail;
  if (!cycles.back().pluginUnloaded) {
    // The plug-in's code may still be running: leave without tearing anything down.
    std::_Exit(status);
  }
  return status;
}
