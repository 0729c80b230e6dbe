/*
 * Turns the command line into a HostOptions. The words pass through JoinNegativeValues, the Boost
 * parser and a step that keeps the last of each repeated option; notify then fills the fields
 * bound to an option. Numeric options are bound to no field: they stay text in the variables map
 * until NumberFrom checks them against their NumberOption, whose range also appears in the help.
 * Checks that need more than one option come after those conversions. A refused value throws
 * std::invalid_argument, and --help ends the parse with an empty result.
 */
#include "tools/hostsim/HostOptions.h"

#include <boost/program_options.hpp>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tools/hostsim/RunFolder.h"

namespace po = boost::program_options;

namespace hostsim {

// Plain text with the limits and exit codes written out by hand. Unlike the ranges in the option
// list, which RangeOf builds from the constants, nothing here follows a change elsewhere by
// itself.
const char* const kHelpEpilogue =
    "Simulated systems (--preset, or KAVREN_SIM_PRESET):\n"
    "  default      16 sensors: EMG at 58000/27 Hz, three acceleration axes at 4000/27 Hz\n"
    "  small        the same with 2 sensors\n"
    "  grouping     10 entries covering every grouping rule: three devices, the third at 2500/9 Hz\n"
    "  scale:N      N sensors of the usual shape, N = 1..1024\n"
    "  devices:N    N devices of 16 EMG sensors each, N = 1..64\n"
    "  block:N      default, with frames N x 13.5 ms long, N = 1..16\n"
    "  empty        no sensor\n"
    "Faults (KAVREN_SIM_FAULT, comma-separated; N: every Nth frame, 1..1000000, 10 when left out):\n"
    "  oversize[:N] negative[:N] novalues[:N]   a frame twice its size, a count of -1, counts without values\n"
    "  queue:N      the sensor system's queue holds N frames, N = 1..4096: a slow host loses frames in it\n"
    "  longtexts longids entries4096            oversized discovery answers\n"
    "The sensors' clock: KAVREN_SIM_CLOCK_PPM=P runs it P ppm fast (negative: slow), P = -1000..1000.\n"
    "KAVREN_SIM_START_SIGNAL_MS=N: with --start-trigger, the system raises the signal itself after N ms, 0..3600000.\n"
    "A value out of its range, an unknown preset or fault stops the run with ERROR before anything loads.\n"
    "Each run writes into a new folder under --out, named by its start time; --out/latest points at it.\n"
    "Exit status:\n"
    "  0  PASS: every sample delivered, in order, at its index, bit-exact where values are checked\n"
    "  1  FAIL: samples misplaced, displaced or wrong (without the system's records: a rate short of the\n"
    "     declared, lost or displaced), a fault of the plug-in's, or a capture not written whole\n"
    "  2  ERROR: the run could not start (a bad option, an unknown preset or fault, a folder not writable)\n"
    "  3  Shutdown did not return\n"
    "  4  LOSS: samples lost (writes the host failed among them), every delivered one at its true index\n"
    "  130, 143  interrupted by SIGINT or SIGTERM: the run stopped cleanly, its files whole\n";

namespace {

// A number the command line takes, with its range. Read as text, so that
// text, NaN and a value out of range all get the same answer: the option,
// the value and the range.
struct NumberOption {
  // Without the dashes: it is the key in the variables map, and messages put "--" in front.
  const char* name;
  const char* help;
  // Both bounds belong to the range unless lowOpen takes `low` out.
  double low;
  double high;
  bool lowOpen;  // above `low`, not from it
  // Refuses fractions, so that the later casts to an integer type drop nothing.
  bool whole;
  const char* unit;  // after the range: " s", " ms", ""
};

// The default precision of 6 digits would show 1000000 as 1e+06; 15 digits show even the largest
// bound, 1099511627776, in full.
std::string Shown(double value) {
  std::ostringstream text;
  text.precision(15);
  text << value;
  return text.str();
}

// Serves both the help and the error messages, so the two cannot disagree. kDuration gives "above
// 0, at most 604800 s", kRefuse gives "0 to 1023, a whole number".
std::string RangeOf(const NumberOption& o) {
  return (o.lowOpen ? "above " + Shown(o.low) + ", at most " : Shown(o.low) + " to ") + Shown(o.high) + o.unit +
         (o.whole ? ", a whole number" : "");
}

// Throws std::invalid_argument with the text as the user typed it, not the parsed value, so that
// the message can be matched to the command line.
double NumberFrom(const NumberOption& o, const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  const std::string what = std::string("--") + o.name + " " + text;
  // strtod stops at the first character it cannot use, so "10s" leaves `end` at the "s" and is
  // refused, while "1e3" is read whole as 1000. "nan", "inf" and an overflowing "1e999" parse, but
  // fail the finite test.
  if (text.empty() || end == text.c_str() || *end != '\0' || !std::isfinite(value))
    throw std::invalid_argument(what + " is not a number: it takes " + RangeOf(o));
  // With an open low bound the bound itself is refused: --duration 0 fails, --refuse 0 passes.
  // --refuse 1.5 fails because its floor is 1.
  if ((o.lowOpen ? value <= o.low : value < o.low) || value > o.high || (o.whole && std::floor(value) != value))
    throw std::invalid_argument(what + " is out of range: it takes " + RangeOf(o));
  return value;
}

// The ranges: wide enough for any run that means something (a soak of days,
// the largest preset), narrow enough that a typo is not taken for one. A
// Shutdown or a device's readiness takes up to a second on a busy machine,
// so a shorter timeout would blame the plug-in for the host's own haste.
const NumberOption kDuration{"duration", "seconds of streaming per cycle (10)", 0.0, 604800.0, true, false, " s"};
// 0 is a real choice, the first device, so "refuse none" is an unset optional and not a number.
const NumberOption kRefuse{"refuse", "refuse the Nth device offered (0-based)", 0.0, 1023.0, false, true, ""};
// The high bound here is fixed; the limit set by --duration is checked in ParseHostOptions once
// both values are known. The unit ends in "below --duration" so that the message there can add the
// actual seconds in brackets.
const NumberOption kRedeclareAt{"redeclare-at",
                                "declare the session again after this many seconds of streaming",
                                0.0,
                                604800.0,
                                false,
                                false,
                                " s, below --duration"};
// Takes the same two-step range check as kRedeclareAt.
const NumberOption kRestartAt{"restart-at",
                              "SoftwareStart on every device again after this many seconds of streaming",
                              0.0,
                              604800.0,
                              false,
                              false,
                              " s, below --duration"};
// The help texts of this option, kSlowWriteEvery and slow-write-random form one sentence joined by
// "...", so they have to stay next to each other in the option list.
const NumberOption kSlowWriteMs{
    "slow-write-ms", "WriteFrame sleeps this long (0) ...", 0.0, 10000.0, false, true, " ms"};
// Starts at 1, not 0: every frame is the most frequent choice, and --slow-write-ms 0 is the way to
// have no delay.
const NumberOption kSlowWriteEvery{
    "slow-write-every", "... on every Mth frame of a device (1)", 1.0, 1000000.0, false, true, ""};
// Three cases: left out, the field keeps its 0 and no write fails; given alone, the implicit value
// "1" fails every write; given 3, every third fails.
const NumberOption kFailWrites{"fail-writes",
                               "WriteFrame fails on every Nth frame of a device (1 when given alone; 0: none)",
                               0.0,
                               1000000.0,
                               false,
                               true,
                               ""};
// 0 is allowed and differs from leaving the option out, which keeps the field at -1. The high
// bound is 2 to the 40th, which a double holds exactly.
const NumberOption kFailCaptureAfter{
    "fail-capture-after",
    "every file of the capture fails its writes after this many bytes, as on a full disk",
    0.0,
    1099511627776.0,
    false,
    true,
    " bytes"};
const NumberOption kCycles{
    "cycles", "load, stream, shut down and unload this many times (1)", 1.0, 10000.0, false, true, ""};
const NumberOption kReadyTimeout{
    "ready-timeout", "seconds to wait for every device to report ready (5)", 1.0, 600.0, false, false, " s"};
const NumberOption kShutdownTimeout{
    "shutdown-timeout", "seconds Shutdown may take (10)", 1.0, 600.0, false, false, " s"};
const NumberOption kPlotSeconds{
    "plot-seconds", "seconds of every device in the plot (3)", 0.0, 3600.0, true, false, " s"};

// Returns a temporary; the option list takes its c_str() within the same full expression, while
// the string still lives.
std::string HelpOf(const NumberOption& o) { return std::string(o.help) + "; " + RangeOf(o); }

// An option whose value may be left out does not take a following "-1" as its
// value but as an option of its own: joined, it gets the range like any other.
std::vector<std::string> JoinNegativeValues(int argc, const char* const* argv) {
  // The program name stays in front, because the Boost parser skips the first word it is given.
  std::vector<std::string> words(argv, argv + argc);
  // Starts behind the program name and stops one short of the end, so that words[i + 1] exists on
  // each pass, also after an erase has shortened the list.
  for (size_t i = 1; i + 1 < words.size(); ++i) {
    const std::string& next = words[i + 1];
    // Only a dash followed by a digit or a point counts as a negative number. "-1" and "-.5" are
    // joined, while "--quiet" or "-h" stays an option of its own.
    if (words[i] == std::string("--") + kFailWrites.name && next.size() > 1 && next[0] == '-' &&
        (std::isdigit(static_cast<unsigned char>(next[1])) || next[1] == '.')) {
      // `next` refers into the vector, so it must be used before the erase below. "--fail-writes
      // -1" becomes "--fail-writes=-1", which NumberFrom then refuses with the range 0 to 1000000.
      words[i] += "=" + next;
      words.erase(words.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
  }
  return words;
}

}  // namespace

std::optional<HostOptions> ParseHostOptions(int argc, const char* const* argv, std::ostream& out) {
  HostOptions options;
  // Kept as text until the end of the parse, where it is turned into a LoadMode.
  std::string load = "altered";
  po::options_description described("kavren_hostsim: loads a device plug-in, drives it as the "
                                    "motion-capture host does, and checks every frame it writes");
  // The argument is not used: each numeric option is taken as a string, so that Boost never
  // converts it and NumberFrom words the error.
  const auto number = [](const NumberOption&) { return po::value<std::string>(); };
  // Where a default is shown it comes from the field itself, so HostOptions stays the one place to
  // change it. A new numeric option also needs a line with `given` below; without one its value is
  // accepted and then ignored.
  described.add_options()("help,h", "show this help")(
      "version", "show the host simulator's version, and the simulated system's beside the plug-in")(
      "vdd", po::value(&options.vddPath), "plug-in to load (default: KavrenQuiven.vdd next to this program)")(
      "load", po::value(&load)->default_value(load),
      "Windows: load the plug-in by its full path with the altered search path (altered) or as LoadLibrary does "
      "(plain)")(kDuration.name, number(kDuration), HelpOf(kDuration).c_str())(
      "preset", po::value(&options.preset)->default_value(options.preset),
      "simulated sensor system (KAVREN_SIM_PRESET): one of those below")(
      "start-trigger", po::value(&options.startTrigger)->default_value(false)->implicit_value(true),
      "host value of StartTrigger")("stop-trigger",
                                    po::value(&options.stopTrigger)->default_value(false)->implicit_value(true),
                                    "host value of StopTrigger")(
      "trigger-outputs", po::value(&options.triggerOutputs)->default_value(false)->implicit_value(true),
      "host value of TriggerOutputs")(kRefuse.name, number(kRefuse), HelpOf(kRefuse).c_str())(
      kRedeclareAt.name, number(kRedeclareAt), HelpOf(kRedeclareAt).c_str())(kRestartAt.name, number(kRestartAt),
                                                                             HelpOf(kRestartAt).c_str())(
      "out", po::value(&options.outDir)->default_value(options.outDir), "folder for the capture")(
      "name", po::value(&options.runName),
      "run name (subject, trial) added to the run's folder: letters, digits, '-', '_', '.'")(
      "quiet", po::bool_switch(&options.quiet), "no live status, no plug-in log echo")(
      kSlowWriteMs.name, number(kSlowWriteMs), HelpOf(kSlowWriteMs).c_str())(
      kSlowWriteEvery.name, number(kSlowWriteEvery), HelpOf(kSlowWriteEvery).c_str())(
      "slow-write-random", po::bool_switch(&options.slowWriteRandom), "... on a random 1 in M frames instead")(
      kFailWrites.name, po::value<std::string>()->implicit_value("1"), HelpOf(kFailWrites).c_str())(
      kFailCaptureAfter.name, number(kFailCaptureAfter), HelpOf(kFailCaptureAfter).c_str())(
      "results-everywhere", po::bool_switch(&options.resultsEverywhere),
      "every host call that can fail does (except device instantiation)")(
      kCycles.name, number(kCycles), HelpOf(kCycles).c_str())("json", po::value(&options.jsonPath),
                                                              "write a machine-readable summary to this file")(
      kReadyTimeout.name, number(kReadyTimeout), HelpOf(kReadyTimeout).c_str())(
      kShutdownTimeout.name, number(kShutdownTimeout), HelpOf(kShutdownTimeout).c_str())(
      kPlotSeconds.name, number(kPlotSeconds), HelpOf(kPlotSeconds).c_str())(
      "no-plot", po::bool_switch(&options.noPlot), "write the capture without drawing it");

  const std::vector<std::string> words = JoinNegativeValues(argc, argv);
  // Holds pointers into `words`, which must stay alive and unchanged until the parser has run.
  std::vector<const char*> joined;
  for (const std::string& word : words) joined.push_back(word.c_str());
  // The last of an option given more than once holds, so that a script's
  // defaults give way to what its user adds after them.
  po::parsed_options parsed =
      po::command_line_parser(static_cast<int>(joined.size()), joined.data()).options(described).run();
  // Boost's store throws when an option without composing values occurs twice, so the repeats have
  // to go before it.
  std::set<std::string> seen;
  std::vector<po::option> kept;
  // Walking backwards meets the last use of an option first, and inserting at the front restores
  // the order. "--duration 5 --quiet --duration 20" keeps "--quiet --duration 20".
  for (auto option = parsed.options.rbegin(); option != parsed.options.rend(); ++option) {
    if (seen.insert(option->string_key).second) kept.insert(kept.begin(), *option);
  }
  parsed.options = std::move(kept);
  po::variables_map values;
  po::store(parsed, values);
  // Comes before the numbers are read, so --help answers even next to a numeric value that would
  // be refused.
  if (values.count("help") != 0) {
    out << described << "\n" << kHelpEpilogue;
    return std::nullopt;
  }
  // Only noted here: the rest of the command line is still checked, and a bad value still throws.
  options.showVersion = values.count("version") != 0;
  // Writes the bound variables, `load` and options.runName among them, so the checks on these must
  // stay below it.
  po::notify(values);

  // Empty when the option was not given, so that the assignments below leave the field's default
  // in place.
  const auto given = [&values](const NumberOption& o) -> std::optional<double> {
    if (values.count(o.name) == 0) return std::nullopt;
    return NumberFrom(o, values[o.name].as<std::string>());
  };
  // In the order of --help, so that of two bad values the first is named.
  if (const auto v = given(kDuration)) options.durationSeconds = *v;
  // The cast is exact: kRefuse admits only whole numbers up to 1023, and the other options cast to
  // int stay at or below 1000000.
  if (const auto v = given(kRefuse)) options.refuseDevice = static_cast<int>(*v);
  // These two take the optional as it is: empty means that it does not happen, while 0 is a valid
  // time.
  options.redeclareAtSeconds = given(kRedeclareAt);
  options.restartAtSeconds = given(kRestartAt);
  if (const auto v = given(kSlowWriteMs)) options.slowWriteMs = static_cast<int>(*v);
  if (const auto v = given(kSlowWriteEvery)) options.slowWriteEvery = static_cast<int>(*v);
  if (const auto v = given(kFailWrites)) options.failWritesEvery = static_cast<int>(*v);
  // Needs 64 bits: the range goes up to 1099511627776.
  if (const auto v = given(kFailCaptureAfter)) options.failCaptureAfterBytes = static_cast<int64_t>(*v);
  if (const auto v = given(kCycles)) options.cycles = static_cast<int>(*v);
  if (const auto v = given(kReadyTimeout)) options.readyTimeoutSeconds = *v;
  if (const auto v = given(kShutdownTimeout)) options.shutdownTimeoutSeconds = *v;
  if (const auto v = given(kPlotSeconds)) options.plotSeconds = *v;
  // Past the end of the run it would never happen, and the run would not say why.
  for (const auto& [o, at] :
       {std::pair<const NumberOption*, std::optional<double>>{&kRedeclareAt, options.redeclareAtSeconds},
        {&kRestartAt, options.restartAtSeconds}}) {
    // The bound is the duration just read, or its default. With the default of 10, --restart-at
    // 9.9 passes and --restart-at 10 throws "... it takes 0 to 604800 s, below --duration (10 s)".
    if (at && *at >= options.durationSeconds) {
      throw std::invalid_argument(std::string("--") + o->name + " " + values[o->name].as<std::string>() +
                                  " is out of range: it takes " + RangeOf(*o) + " (" + Shown(options.durationSeconds) +
                                  " s)");
    }
  }
  // "altered" needs no branch of its own, since it is what the field already holds.
  if (load == "plain") {
    options.load = LoadMode::kPlain;
  } else if (load != "altered") {
    throw std::invalid_argument("--load " + load + " is not a way to load: it takes plain or altered");
  }
  // An empty answer from RunNameProblem means the name can be used; any other is the error message
  // itself. Without --name the run name stays empty and is not checked.
  if (values.count("name") != 0 && !RunNameProblem(options.runName).empty())
    throw std::invalid_argument(RunNameProblem(options.runName));
  return options;
}

}  // namespace hostsim
