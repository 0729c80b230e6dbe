// What one load-stream-shutdown-unload cycle showed, for the summary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/hostsim/DeviceCheck.h"
#include "tools/hostsim/HostResultLedger.h"
#include "tools/hostsim/PluginLogLines.h"

namespace hostsim {

struct OutputUnit {
  std::string name;
  int32_t unitCode = 0;
  int32_t components = 0;
};

struct DeviceOutcome {
  int32_t position = 0;
  std::string name;
  int32_t channelCount = 0;
  std::vector<OutputUnit> outputs;
  int64_t samplePeriodTicks = 0;  // the latest declaration's; 0 when not declared
  double sampleRate = 0.0;        // the host's tick rate over that period; 0 when not declared
  // The rate the sensor system's own frames show (OwnSampleRate.h); empty
  // without its records.
  std::optional<double> ownSampleRate;
  // The rate its sensors count samples at, exact, as the sensor system names
  // it; empty without its records. The declared period must stand for it to
  // within the rounding to whole ticks.
  std::optional<double> nominalRate;
  bool valuesChecked = false;
  DeviceTally tally;
  // Writes the host failed, and their samples per channel: the host lost
  // them, though the plug-in counts them delivered and no later sample moves.
  int64_t failedWrites = 0;
  int64_t failedWriteSamples = 0;
  // Lost in the sensor system (frames never handed out): overruns of its
  // queue, and frames still queued at a stop beyond the few a clean stop leaves.
  int64_t framesLostInSystem = 0;
  int64_t samplesLostInSystem = 0;
  // Of those, lost to overruns of its queue: the plug-in cannot see them, so
  // every later sample of the device sits this many samples early.
  int64_t samplesOverrun = 0;
  // Whether the plug-in's log said, at level 3, that this device's samples sit early.
  bool displacementLogged = false;
  // Its most telling line about samples of this device that did not arrive:
  // without the system's records, what tells a loss from a slow clock.
  std::optional<ShortfallLine> shortfallLogged;
  // The capture: frames before the first SoftwareStart took effect are
  // checked, not written; one file per start.
  int64_t framesBeforeStart = 0;
  std::vector<std::string> captureFiles;

  // The declared period against the nominal rate; empty when either is unknown.
  std::optional<double> DeclaredPeriodTicksOff() const;

  // The samples per channel written against the write times, fitted over
  // every frame. Without the system's records this is the only measure of
  // its rate.
  std::optional<double> MeasuredRate() const;
  // Samples per channel that the declared rate promised between the first
  // frame's write and the latest's and that neither arrived nor were dropped
  // by the plug-in, when more than the timing of those two frames can
  // explain; empty otherwise.
  std::optional<int64_t> SamplesShortOfDeclared() const;
  // Each end of the measure may be off by this many frames (the plug-in's
  // polling, a backlog in the system), and so many per million of the run.
  static constexpr int64_t kFramesOfTimingSlack = 4;
  static constexpr double kSlackPerMillion = 2000.0;
};

enum class Verdict { kPass, kLoss, kFail };

struct CycleOutcome {
  int cycle = 1;
  std::string outDir;
  std::string preset;  // as the simulated system reports it; empty without its extras
  bool simulatorExtras = false;
  bool pollsObserved = false;  // the plug-in's polls pass through PollObserver
  // The host stopped and started the sensor system while streaming (a second
  // DeclareSession or SoftwareStart): its clock paused, so no rate is measured.
  bool systemRestarted = false;
  int32_t pluginApiVersion = 0;
  bool initialiseResult = false;
  std::vector<DeviceOutcome> devices;
  std::vector<std::string> faults;  // outside any one device's stream
  std::vector<std::string> notes;
  // Files of the capture not written whole: "PATH: reason".
  std::vector<std::string> captureProblems;
  // The signal that ended the run early ("SIGINT"); empty when it ran its course.
  std::string interruptedBy;
  double plannedSeconds = 0.0;
  ResultAccount results;
  int64_t framesPolled = 0;
  int64_t framesPolledBeforeShutdown = 0;
  int64_t overruns = 0;
  int64_t framesDiscarded = 0;  // thrown away by stops of the running system
  // Of those, the frames already ready at the plug-in's last poll before the
  // stop: the rest were sampled after it, which no plug-in can take.
  int64_t framesDiscardedUntaken = 0;
  // The plug-in's log said that a stop threw frames away.
  bool stopLossLogged = false;
  int64_t runStops = 0;
  double streamingSeconds = 0.0;
  // The end of the run: the sensors stopped, then the host waited for the
  // plug-in to take what was waiting (with the simulator's records only).
  bool endWaited = false;
  // The wait ended with the plug-in back at an empty queue: every frame
  // handed out was handed over whole before Shutdown, none cut by it.
  bool endDrained = false;
  int64_t framesWaitingAtEnd = 0;
  int64_t framesWaitingAtShutdown = 0;
  double endWaitSeconds = 0.0;
  // The longest the host waits, and the longest it waits for a frame to be taken.
  static constexpr double kEndWaitBoundSeconds = 30.0;
  static constexpr double kEndWaitStallSeconds = 3.0;
  int64_t streamingCpuNanos = 0;
  int64_t shutdownNanos = 0;
  bool shutdownReturned = false;
  bool pluginUnloaded = false;
  int maxWritesInProgress = 0;

  // The frame Shutdown may cut short as it stops handing over.
  static constexpr int64_t kFramesShutdownMayCut = 1;
  int64_t FramesLostInSystem() const;
  // Frames thrown away by stops that the plug-in had been offered and left:
  // a plug-in that polls the queue empty before it stops leaves none, however
  // long this machine then keeps it from calling the stop.
  int64_t FramesLeftAtStops() const;
  // Without the system's records, the samples per channel a device came
  // short of its declared rate (DeviceOutcome::SamplesShortOfDeclared);
  // empty with them, or when a restart paused the system's clock.
  std::optional<int64_t> SamplesShortWithoutRecords(const DeviceOutcome& device) const;

  // PASS: nothing lost or misplaced. LOSS: samples lost, every one delivered
  // at its true index (writes the host failed among them). FAIL: anything misplaced or wrong (samples lost in the
  // sensor system's queue displace every later one; without its records, a
  // rate short of the declared may be such a loss), a capture not written
  // whole, or a fault of the plug-in's (a hang, an unreleased result, ...).
  Verdict Result() const;
  bool Passed() const { return Result() == Verdict::kPass; }
  // The reasons for a FAIL, and for a LOSS, one short phrase each.
  std::vector<std::string> FailureReasons() const;
  std::vector<std::string> LossReasons() const;
};

}  // namespace hostsim
