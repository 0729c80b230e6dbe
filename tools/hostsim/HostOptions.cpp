#include "tools/hostsim/HostOptions.h"

#include <boost/program_options.hpp>
#include <cmath>
#include <set>
#include <stdexcept>
#include <utility>

#include "tools/hostsim/RunFolder.h"

namespace po = boost::program_options;

namespace hostsim {

const char* const kHelpEpilogue =
    "Simulated systems (--preset, or KAVREN_SIM_PRESET):\n"
    "  default      16 sensors: EMG at 58000/27 Hz, three acceleration axes at 4000/27 Hz\n"
    "  small        the same with 2 sensors\n"
    "  grouping     10 entries covering every grouping rule: three devices, the third at 2500/9 Hz\n"
    "  scale:N      N sensors of the usual shape, N = 1..1024\n"
    "  devices:N    N devices of 16 EMG sensors each, N = 1..64\n"
    "  block:N      default, with frames N x 13.5 ms long, N = 1..16\n"
    "  empty        no sensor\n"
    "Faults (KAVREN_SIM_FAULT, comma-separated; N: every Nth frame, 10 when left out):\n"
    "  oversize[:N] negative[:N] novalues[:N]   a frame twice its size, a count of -1, counts without values\n"
    "  queue:N      the sensor system's queue holds N frames: a slow host loses frames in it\n"
    "  longtexts longids entries4096            oversized discovery answers\n"
    "The sensors' clock: KAVREN_SIM_CLOCK_PPM=P runs it P ppm fast (negative: slow), at most 1000.\n"
    "Each run writes into a new folder under --out, named by its start time; --out/latest points at it.\n"
    "Exit status:\n"
    "  0  PASS: every sample delivered, in order, at its index, bit-exact where values are checked\n"
    "  1  FAIL: samples misplaced, displaced or wrong (without the system's records: a rate short of the\n"
    "     declared, lost or displaced), a fault of the plug-in's, or a capture not written whole\n"
    "  2  ERROR: the run could not start (a bad option, an unknown preset or fault, a folder not writable)\n"
    "  3  Shutdown did not return\n"
    "  4  LOSS: samples lost, every delivered one at its true index\n"
    "  130, 143  interrupted by SIGINT or SIGTERM: the run stopped cleanly, its files whole\n";

std::optional<HostOptions> ParseHostOptions(int argc, const char* const* argv, std::ostream& out) {
  HostOptions options;
  int refuse = -1;
  double redeclareAt = -1.0;
  double restartAt = -1.0;
  std::string load = "altered";
  po::options_description described("kavren_hostsim: loads a device plug-in, drives it as the "
                                    "motion-capture host does, and checks every frame it writes");
  described.add_options()("help,h", "show this help")(
      "version", "show the host simulator's version, and the simulated system's beside the plug-in")(
      "vdd", po::value(&options.vddPath), "plug-in to load (default: KavrenQuiven.vdd next to this program)")(
      "load", po::value(&load)->default_value(load),
      "Windows: load the plug-in by its full path with the altered search path (altered) or as LoadLibrary does "
      "(plain)")("duration", po::value(&options.durationSeconds)->default_value(options.durationSeconds),
                 "seconds of streaming per cycle")("preset", po::value(&options.preset)->default_value(options.preset),
                                                   "simulated sensor system (KAVREN_SIM_PRESET)")(
      "start-trigger", po::value(&options.startTrigger)->default_value(false)->implicit_value(true),
      "host value of StartTrigger")("stop-trigger",
                                    po::value(&options.stopTrigger)->default_value(false)->implicit_value(true),
                                    "host value of StopTrigger")(
      "trigger-outputs", po::value(&options.triggerOutputs)->default_value(false)->implicit_value(true),
      "host value of TriggerOutputs")("refuse", po::value(&refuse), "refuse the Nth device offered (0-based)")(
      "redeclare-at", po::value(&redeclareAt), "declare the session again after this many seconds of streaming")(
      "restart-at", po::value(&restartAt), "SoftwareStart on every device again after this many seconds of streaming")(
      "out", po::value(&options.outDir)->default_value(options.outDir), "folder for the capture")(
      "name", po::value(&options.runName),
      "run name (subject, trial) added to the run's folder: letters, digits, '-', '_', '.'")(
      "quiet", po::bool_switch(&options.quiet), "no live status, no plug-in log echo")(
      "slow-write-ms", po::value(&options.slowWriteMs)->default_value(0), "WriteFrame sleeps this long ...")(
      "slow-write-every", po::value(&options.slowWriteEvery)->default_value(1), "... on every Mth frame of a device")(
      "slow-write-random", po::bool_switch(&options.slowWriteRandom), "... on a random 1 in M frames instead")(
      "fail-writes", po::value(&options.failWritesEvery)->default_value(0)->implicit_value(1),
      "WriteFrame fails on every Nth frame of a device (1: every frame)")(
      "fail-capture-after", po::value(&options.failCaptureAfterBytes),
      "every file of the capture fails its writes after this many bytes, as on a full disk")(
      "results-everywhere", po::bool_switch(&options.resultsEverywhere),
      "every host call that can fail does (except device instantiation)")(
      "cycles", po::value(&options.cycles)->default_value(1), "load, stream, shut down and unload this many times")(
      "json", po::value(&options.jsonPath), "write a machine-readable summary to this file")(
      "ready-timeout", po::value(&options.readyTimeoutSeconds)->default_value(options.readyTimeoutSeconds),
      "seconds to wait for every device to report ready")(
      "shutdown-timeout", po::value(&options.shutdownTimeoutSeconds)->default_value(options.shutdownTimeoutSeconds),
      "seconds Shutdown may take")("plot-seconds", po::value(&options.plotSeconds)->default_value(options.plotSeconds),
                                   "seconds of every device in the plot")("no-plot", po::bool_switch(&options.noPlot),
                                                                          "write the capture without drawing it");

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
    out << described << "\n" << kHelpEpilogue;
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
  if (!std::isfinite(options.durationSeconds) || options.durationSeconds <= 0.0)
    throw std::invalid_argument("--duration must be a finite number of seconds above 0");
  for (const auto& [name, value] : {std::pair<const char*, double>{"--redeclare-at", redeclareAt},
                                    {"--restart-at", restartAt},
                                    {"--ready-timeout", options.readyTimeoutSeconds},
                                    {"--shutdown-timeout", options.shutdownTimeoutSeconds},
                                    {"--plot-seconds", options.plotSeconds}}) {
    if (!std::isfinite(value)) throw std::invalid_argument(std::string(name) + " must be a finite number");
  }
  if (options.readyTimeoutSeconds < 0.0 || options.shutdownTimeoutSeconds < 0.0)
    throw std::invalid_argument("--ready-timeout and --shutdown-timeout take seconds from 0");
  if (options.cycles < 1) throw std::invalid_argument("--cycles must be at least 1");
  if (options.slowWriteMs < 0 || options.slowWriteEvery < 1)
    throw std::invalid_argument("--slow-write-ms must be >= 0 and --slow-write-every >= 1");
  if (options.failWritesEvery < 0) throw std::invalid_argument("--fail-writes must be >= 0");
  if (values.count("name") != 0 && !RunNameProblem(options.runName).empty())
    throw std::invalid_argument(RunNameProblem(options.runName));
  return options;
}

}  // namespace hostsim
