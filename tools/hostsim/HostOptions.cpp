#include "tools/hostsim/HostOptions.h"

#include <boost/program_options.hpp>
#include <set>
#include <stdexcept>

namespace po = boost::program_options;

namespace hostsim {

std::optional<HostOptions> ParseHostOptions(int argc, const char* const* argv, std::ostream& out) {
  HostOptions options;
  int refuse = -1;
  double redeclareAt = -1.0;
  double restartAt = -1.0;
  std::string load = "altered";
  po::options_description described("kavren_hostsim: loads a device plug-in, drives it as the "
                                     "motion-capture host does, and checks every frame it writes");
  described.add_options()
      ("help,h", "show this help")
      ("version", "show the host simulator's version, and the simulated system's beside the plug-in")
      ("vdd", po::value(&options.vddPath), "plug-in to load (default: KavrenQuiven.vdd next to this program)")
      ("load", po::value(&load)->default_value(load), "Windows: load the plug-in by its full path with the altered search path (altered) or as LoadLibrary does (plain)")
      ("duration", po::value(&options.durationSeconds)->default_value(options.durationSeconds), "seconds of streaming per cycle")
      ("preset", po::value(&options.preset)->default_value(options.preset), "simulated sensor system (KAVREN_SIM_PRESET)")
      ("start-trigger", po::value(&options.startTrigger)->default_value(false)->implicit_value(true), "host value of StartTrigger")
      ("stop-trigger", po::value(&options.stopTrigger)->default_value(false)->implicit_value(true), "host value of StopTrigger")
      ("trigger-outputs", po::value(&options.triggerOutputs)->default_value(false)->implicit_value(true), "host value of TriggerOutputs")
      ("refuse", po::value(&refuse), "refuse the Nth device offered (0-based)")
      ("redeclare-at", po::value(&redeclareAt), "declare the session again after this many seconds of streaming")
      ("restart-at", po::value(&restartAt), "SoftwareStart on every device again after this many seconds of streaming")
      ("out", po::value(&options.outDir)->default_value(options.outDir), "folder for the capture")
      ("quiet", po::bool_switch(&options.quiet), "no live status, no plug-in log echo")
      ("slow-write-ms", po::value(&options.slowWriteMs)->default_value(0), "WriteFrame sleeps this long ...")
      ("slow-write-every", po::value(&options.slowWriteEvery)->default_value(1), "... on every Mth frame of a device")
      ("slow-write-random", po::bool_switch(&options.slowWriteRandom), "... on a random 1 in M frames instead")
      ("fail-writes", po::value(&options.failWritesEvery)->default_value(0)->implicit_value(1), "WriteFrame fails on every Nth frame of a device (1: every frame)")
      ("results-everywhere", po::bool_switch(&options.resultsEverywhere), "every host call that can fail does (except device instantiation)")
      ("cycles", po::value(&options.cycles)->default_value(1), "load, stream, shut down and unload this many times")
      ("json", po::value(&options.jsonPath), "write a machine-readable summary to this file")
      ("ready-timeout", po::value(&options.readyTimeoutSeconds)->default_value(options.readyTimeoutSeconds), "seconds to wait for every device to report ready")
      ("shutdown-timeout", po::value(&options.shutdownTimeoutSeconds)->default_value(options.shutdownTimeoutSeconds), "seconds Shutdown may take")
      ("plot-seconds", po::value(&options.plotSeconds)->default_value(options.plotSeconds), "seconds of every device in the plot")
      ("no-plot", po::bool_switch(&options.noPlot), "write the capture without drawing it");

  // The last of an option given more than once holds, so that a script's
  // defaults give way to what its user adds after them.
  po::parsed_options parsed = po::command_line_parser(argc, argv).options(described).run();
  std::set<std::string> seen;
  std::vector<po::option> kept;
  for (auto option = parsed.options.rbegin(); option != parsed.options.rend(); ++option) {
    if (seen.insert(option->string_key).second) kept.insert(kept.begin(), *option);
  }
  parsed.options = std::move(kept);
  po::variables_map values;
  po::store(parsed, values);
  if (values.count("help") != 0) {
    out << described << "\n";
    return std::nullopt;
  }
  options.showVersion = values.count("version") != 0;
  po::notify(values);

  if (values.count("refuse") != 0) {
    if (refuse < 0) throw std::invalid_argument("--refuse takes a device number from 0");
    options.refuseDevice = refuse;
  }
  if (values.count("redeclare-at") != 0) {
    if (redeclareAt < 0.0) throw std::invalid_argument("--redeclare-at takes seconds from 0");
    options.redeclareAtSeconds = redeclareAt;
  }
  if (values.count("restart-at") != 0) {
    if (restartAt < 0.0) throw std::invalid_argument("--restart-at takes seconds from 0");
    options.restartAtSeconds = restartAt;
  }
  if (load == "plain") {
    options.load = LoadMode::kPlain;
  } else if (load != "altered") {
    throw std::invalid_argument("--load takes plain or altered");
  }
  if (options.durationSeconds <= 0.0) throw std::invalid_argument("--duration must be positive");
  if (options.cycles < 1) throw std::invalid_argument("--cycles must be at least 1");
  if (options.slowWriteMs < 0 || options.slowWriteEvery < 1)
    throw std::invalid_argument("--slow-write-ms must be >= 0 and --slow-write-every >= 1");
  if (options.failWritesEvery < 0) throw std::invalid_argument("--fail-writes must be >= 0");
  return options;
}

}  // namespace hostsim
