/*
 * Takes the plug-in through one whole life: load, initialise, declare and offer devices, attach,
 * declare sessions, start, stream, shut down and unload. The objects the plug-in calls back into
 * live in HostObjects, while a CheckWorker runs the value checks and capture files beside the
 * streaming loop. Accepted devices share one index across sessions, checks, rates and results,
 * which is not their declared position. The order of the ending matters: the frames left are
 * waited for, Shutdown is called, the worker is drained, and only then are figures read and the
 * plug-in unloaded. What is found on the way is gathered in the CycleOutcome.
 */
#include "tools/hostsim/HostCycle.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/hostsim/CallWithDeadline.h"
#include "tools/hostsim/CaptureFiles.h"
#include "tools/hostsim/CheckWorker.h"
#include "tools/hostsim/Counted.h"
#include "tools/hostsim/DeclarationRecorder.h"
#include "tools/hostsim/DeviceContextHost.h"
#include "tools/hostsim/DeviceInstantiatorHost.h"
#include "tools/hostsim/HostServicesLog.h"
#include "tools/hostsim/HostUnits.h"
#include "tools/hostsim/Interruption.h"
#include "tools/hostsim/LibraryLoader.h"
#include "tools/hostsim/OwnSampleRate.h"
#include "tools/hostsim/PluginEntryPoints.h"
#include "tools/hostsim/PluginLogLines.h"
#include "tools/hostsim/PollObserver.h"
#include "tools/hostsim/ProcessCpuTime.h"
#include "tools/hostsim/ProgramEnvironment.h"
#include "tools/hostsim/RunFolder.h"
#include "tools/hostsim/SessionDeclarationRecord.h"
#include "tools/hostsim/SignalPlot.h"
#include "tools/hostsim/SimulatorExtras.h"
#include "tools/hostsim/StatusLine.h"

namespace hostsim {

namespace {

using Clock = std::chrono::steady_clock;
using MocapDigitalDevice::IDevice;

constexpr int32_t kFirstSessionValue = 101;
constexpr int32_t kStatusReady = 1;

// Host objects the plug-in holds pointers to. Kept on the heap so that they
// can outlive a plug-in whose Shutdown never returns.
struct HostObjects {
  HostObjects(const HostOptions& options, std::ostream* echo)
      : services(echo), declarations(ledger, options.resultsEverywhere), instantiator(ledger, options.refuseDevice) {}

  // Must stay the first member: the declarations and the instantiator are constructed with a
  // reference to it, and members are built in the order they are declared. It is also destroyed
  // last.
  HostResultLedger ledger;
  HostServicesLog services;
  DeclarationRecorder declarations;
  DeviceInstantiatorHost instantiator;
  HostWriteState writeState;
  std::vector<std::unique_ptr<DeviceContextHost>> contexts;
  // Each DeclareSession adds a record, and earlier ones are kept, because the plug-in was given
  // their addresses and the declarations file lists them at the end. The last record is the one in
  // force.
  std::vector<std::vector<std::unique_ptr<SessionDeclarationRecord>>> sessions;  // per accepted device
  std::vector<std::vector<int32_t>> sessionIds;
};

// Borrows everything it points to. The context belongs to HostObjects::contexts, where each one
// has its own heap block, so the pointer holds when that vector grows; the declaration stays in
// the recorder's list.
struct AcceptedDevice {
  int32_t position = 0;
  IDevice* device = nullptr;
  DeviceContextHost* context = nullptr;
  const DeclaredDevice* declared = nullptr;
};

void PrintDeclarations(const DeclarationRecorder& declarations, std::ostream& out) {
  out << "Declared devices: " << declarations.Devices().size() << "\n";
  int position = 0;
  for (const auto& device : declarations.Devices()) {
    // The number printed is the place in the order of declaration, the same number that the
    // --refuse option is held against.
    out << "  [" << position++ << "] \"" << device.Name() << "\" (" << device.texts[0] << " " << device.texts[4]
        << ", version " << device.texts[2] << "), " << device.ChannelCount() << " channels\n";
    for (const auto& output : device.outputs) {
      out << "      output \"" << output.name << "\" unit " << output.unitCode << " (" << HostUnitName(output.unitCode)
          << "):";
      for (size_t i = 0; i < output.components.size(); ++i) out << (i == 0 ? " " : ", ") << output.components[i];
      out << "\n";
    }
    for (const auto& parameter : device.parameters) {
      out << "      parameter " << parameter.name << " (\"" << parameter.displayName << "\", group " << parameter.group
          << ", default " << (parameter.defaultBool ? (*parameter.defaultBool ? "true" : "false") : "not a bool")
          << ")\n";
    }
    for (const auto& command : device.commands) out << "      command " << command << "\n";
  }
}

// Asks each device in every round, even after one was not ready. The deadline is looked at after
// the round, so a timeout of 0 still gives one query, and an empty list is ready at once.
bool WaitUntilReady(const std::vector<AcceptedDevice>& devices, double timeoutSeconds) {
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
  for (;;) {
    bool allReady = true;
    for (const auto& accepted : devices) {
      // Starts at -1 so that a device that leaves the status unwritten counts as not ready.
      int32_t status = -1;
      bool declareRequested = false;
      accepted.device->QueryStatus(&status, &declareRequested);
      allReady = allReady && status == kStatusReady;
    }
    if (allReady) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Declares one session on each accepted device. The sessions and sessionIds lists must already
// have one entry per device, since they are indexed here and not grown.
void DeclareSessions(HostObjects& host, const std::vector<AcceptedDevice>& devices, int32_t sessionValue,
                     bool failEveryCall, DeclarationsFile& file) {
  for (size_t i = 0; i < devices.size(); ++i) {
    auto record = std::make_unique<SessionDeclarationRecord>(host.ledger, failEveryCall);
    // The two markers bracket the call. The second carries what the plug-in declared, with -1 for
    // a missing value count and 0 for a missing sample period.
    devices[i].context->Record(SessionDeclaring{sessionValue});
    devices[i].device->DeclareSession(sessionValue, record.get());
    devices[i].context->Record(SessionDeclared{record->valueCount.value_or(-1), record->samplePeriod.value_or(0)});
    file.Session(devices[i].position, devices[i].declared->Name(), sessionValue, *record);
    // Moving the pointer leaves the record itself where it is, so the address the plug-in was
    // given still holds.
    host.sessions[i].push_back(std::move(record));
    host.sessionIds[i].push_back(sessionValue);
  }
}

// The sample period, in ticks, of the latest declaration. It is 0 when there is no record, no
// period, or a period of zero or less, so callers need to test only for 0.
int64_t SamplePeriodOf(const HostObjects& host, size_t deviceIndex) {
  const auto& records = host.sessions[deviceIndex];
  if (records.empty() || !records.back()->samplePeriod || *records.back()->samplePeriod <= 0) return 0;
  return *records.back()->samplePeriod;
}

// Ticks per second over ticks per sample: a period of one thousandth of kTickRate gives 1000
// samples per second. An unknown period gives 0.0 rather than a division by zero.
double SampleRateOf(const HostObjects& host, size_t deviceIndex) {
  const int64_t period = SamplePeriodOf(host, deviceIndex);
  return period > 0 ? static_cast<double>(HostServicesLog::kTickRate) / static_cast<double>(period) : 0.0;
}

// The sensors stop sampling and the host waits until the plug-in has polled
// every frame left and come back once more to an empty queue, so that a busy
// machine's backlog is delivered rather than thrown away by the stop; it
// gives up when the plug-in takes no frame for a while, or at the bound.
void WaitForTheLastFrames(SimulatorExtras& extras, CycleOutcome& outcome) {
  const auto seconds = [](double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
  };
  const auto start = Clock::now();
  // Production ends before the queue is first read, so that from here on the queue can be watched
  // as it runs down.
  extras.EndProduction();
  SimulatorExtras::QueueState last = extras.Queue();
  outcome.endWaited = true;
  outcome.framesWaitingAtEnd = last.framesWaiting;
  auto lastProgress = start;
  // The number of poll calls when the queue was first seen empty. An empty queue alone is not
  // enough, as the plug-in may still be working on the last frame; one more poll shows that it
  // came back. Empty at 840 calls, the wait ends when 841 or more are seen.
  std::optional<int64_t> callsWhenEmpty;
  if (last.framesWaiting == 0) callsWhenEmpty = last.pollCalls;
  while (true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const SimulatorExtras::QueueState now = extras.Queue();
    const auto at = Clock::now();
    // Only a shorter queue counts as progress. Polls that take nothing do not put off the stall
    // limit.
    if (now.framesWaiting < last.framesWaiting) lastProgress = at;
    if (now.framesWaiting == 0 && !callsWhenEmpty) callsWhenEmpty = now.pollCalls;
    last = now;
    if (callsWhenEmpty && now.pollCalls > *callsWhenEmpty) {
      outcome.endDrained = true;
      break;
    }
    // The first signal only ends streaming, and the wait still runs; a second one cuts the wait
    // short too.
    if (StopSignals() > 1) break;
    // The first limit bounds the whole wait, the second the time since a frame was last taken.
    // Leaving by either keeps endDrained false, which later allows for frames cut off by Shutdown.
    if (at - start >= seconds(CycleOutcome::kEndWaitBoundSeconds) ||
        at - lastProgress >= seconds(CycleOutcome::kEndWaitStallSeconds))
      break;
  }
  outcome.framesWaitingAtShutdown = last.framesWaiting;
  outcome.endWaitSeconds = std::chrono::duration<double>(Clock::now() - start).count();
}

int64_t SteadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

}  // namespace

// Runs one cycle and returns what was seen. Faults, notes and capture problems are collected and
// the cycle goes on, but a folder that cannot be made throws CaptureFolderError, and a run that
// cannot stream as asked throws UnusableRun once the plug-in is shut down and closed. The record
// may be null.
CycleOutcome RunHostCycle(const HostOptions& options, const std::string& vddPath, const std::string& outDir, int cycle,
                          std::ostream& out, RunRecord* record) {
  CycleOutcome outcome;
  outcome.cycle = cycle;
  outcome.outDir = outDir;
  outcome.plannedSeconds = options.durationSeconds;
  {
    // The error-code form lets a failure be reported as a CaptureFolderError. A folder that
    // already exists is no error.
    std::error_code error;
    std::filesystem::create_directories(outDir, error);
    if (error) throw CaptureFolderError("cannot make the capture folder " + outDir + ": " + error.message());
  }

  // Set before the library is loaded, so that the preset is already in the environment when code
  // in it first runs.
  SetProcessVariable("KAVREN_SIM_PRESET", options.preset);
  LoadedLibrary plugin = LoadedLibrary::Open(vddPath, options.load);
  const int64_t loadedNanos = SteadyNanos();
  const std::filesystem::path dir(outDir);
  // Written as the lines come, so that a full disk, a crash or a kill keeps what came before.
  LogFile logFile((dir / "log.txt").string(), loadedNanos);
  DeclarationsFile declarationsFile((dir / "declarations.txt").string());
  const PluginEntryPoints entry = ResolvePluginEntryPoints(plugin);
  // Installed ahead of the first call into the plug-in, so that the count does not miss early
  // polls.
  outcome.pollsObserved = PollObserver::Install(plugin);
  // A plug-in that delay-loads its interop library has it only after its first call.
  entry.hostAPIVersion(1, 2);
  std::unique_ptr<SimulatorExtras> extras = SimulatorExtras::Find();
  outcome.simulatorExtras = extras != nullptr;
  if (extras) {
    outcome.preset = extras->PresetName();
    if (const auto version = LoadedSimulatorVersion()) out << "Sensor system: " << *version << "\n";
  }
  // Written in the first cycle only, so that a run of several cycles does not repeat these lines.
  if (record != nullptr && cycle == 1) {
    const std::string path = LoadedLibraryPath(InteropLibraryFileName());
    const auto version = LoadedSimulatorVersion();
    record->Line("interop library", (path.empty() ? InteropLibraryFileName() : path) +
                                        (extras ? ", with the simulator's extras" + (version ? ": " + *version : "")
                                                : ", without the simulator's extras"));
  }
  if (!extras) {
    outcome.notes.push_back("no simulator extras in the interop library: streaming without value checks");
    out << "NOTE: " << outcome.notes.back() << "\n";
  }

  auto host = std::make_unique<HostObjects>(options, options.quiet ? nullptr : &out);

  outcome.pluginApiVersion = entry.pluginAPIVersion();
  // Set before the definitions are asked for, so that each declaring call reaches the file as it
  // happens. The lambda refers to a local file object and is taken out again before this function
  // returns.
  host->declarations.SetLineSink(
      [&declarationsFile](const std::string& line, bool problem) { declarationsFile.Call(line, problem); });
  outcome.initialiseResult = entry.initialise(&host->services);
  logFile.CatchUp(host->services);
  if (record != nullptr && cycle == 1) {
    // Initialise names the build first.
    std::string build = "(not in its log)";
    for (const auto& line : host->services.Lines()) {
      // Searching backwards from position 0 can match only at the start, so this is a test for a
      // prefix.
      if (line.text.rfind("Kavren Quiven plug-in ", 0) == 0) {
        build = line.text;
        break;
      }
    }
    record->Line("plug-in", build + ", from " + vddPath);
  }
  if (!outcome.initialiseResult) outcome.faults.push_back("Initialise returned false");
  entry.provideDeviceDefinitions(&host->declarations);
  PrintDeclarations(host->declarations, out);
  for (const auto& problem : host->declarations.Problems()) outcome.faults.push_back("declarations: " + problem);

  // A run that cannot stream what was asked for stops here, before streaming.
  std::string unusable;
  // The simulator marks a name it does not know inside the text it returns, so the text is
  // searched. The first reason that applies is the one reported.
  if (extras && extras->PresetName().find("(unknown preset") != std::string::npos) {
    unusable = "the simulated system has no preset \"" + options.preset + "\"";
  } else if (extras && extras->FaultName().find("(unknown fault") != std::string::npos) {
    unusable = "the simulated system does not know a fault asked for: " + extras->FaultName();
  } else if (host->declarations.Devices().empty()) {
    unusable = "the plug-in declared no device";
  } else if (options.refuseDevice &&
             static_cast<size_t>(*options.refuseDevice) >= host->declarations.Devices().size()) {
    // The count is at least 1 here, because an empty list was caught by the branch before, so
    // count - 1 cannot wrap. With 3 devices, asking for device 3 gives "devices (0 to 2)".
    const size_t count = host->declarations.Devices().size();
    unusable = "--refuse " + std::to_string(*options.refuseDevice) + ": the plug-in declared " + std::to_string(count) +
               (count == 1 ? " device (0)" : " devices (0 to " + std::to_string(count - 1) + ")");
  }
  // Ends the cycle early and does not return. The extras are released before the plug-in is
  // closed, the same order as in a full cycle. It is used only before Attach, so no device holds a
  // context yet.
  const auto giveUp = [&](const std::string& why) {
    entry.shutdown();
    if (extras) extras->Release();
    plugin.Close();
    throw UnusableRun(why);
  };
  if (!unusable.empty()) giveUp(unusable);

  // Values the plug-in must hand back to InstantiateDevice untouched.
  int passThroughFirst = 0;
  // Only the addresses of these two matter: each offer must bring back the same pointers, whatever
  // they point to.
  int passThroughThird = 0;
  entry.beginDeviceInstantiation(&host->instantiator);
  entry.onManualDeviceInstantiation(&passThroughFirst, 0, &passThroughThird);
  declarationsFile.Offers(host->instantiator.Offers());
  logFile.CatchUp(host->services);

  const auto& declared = host->declarations.Devices();
  const auto& offers = host->instantiator.Offers();
  if (offers.size() != declared.size()) {
    outcome.faults.push_back(Counted(static_cast<int64_t>(offers.size()), "device", "devices") + " offered for " +
                             std::to_string(declared.size()) + " declared");
  }
  std::vector<AcceptedDevice> accepted;
  for (const auto& offer : offers) {
    if (offer.first != &passThroughFirst || offer.third != &passThroughThird)
      outcome.faults.push_back("offer " + std::to_string(offer.position) + ": pass-through values changed");
    // An offer beyond the declared devices has no declaration to be compared with or run by, so it
    // is left out.
    if (static_cast<size_t>(offer.position) >= declared.size()) continue;
    const DeclaredDevice& device = declared[static_cast<size_t>(offer.position)];
    if (offer.name != device.Name() || offer.name2 != device.Name()) {
      outcome.faults.push_back("offer " + std::to_string(offer.position) + " is \"" + offer.name +
                               "\", declared device " + std::to_string(offer.position) + " is \"" + device.Name() +
                               "\"");
    }
    // Comes after the name check, so a refused offer is still compared with its declaration.
    if (!offer.accepted) continue;
    ContextBehaviour behaviour;
    behaviour.triggers = TriggerSettings{options.startTrigger, options.stopTrigger, options.triggerOutputs};
    behaviour.commandCount = static_cast<uint32_t>(device.commands.size());
    behaviour.failEveryCall = options.resultsEverywhere;
    behaviour.writeFaults =
        WriteFaultPlan{options.slowWriteMs, options.slowWriteEvery, options.slowWriteRandom, options.failWritesEvery};
    host->contexts.push_back(
        std::make_unique<DeviceContextHost>(offer.position, behaviour, host->ledger, host->writeState));
    // The place in this list is the index used from here on. With offers 0, 1 and 2 and device 1
    // refused, index 1 stands for position 2, so the two must not be mixed up.
    accepted.push_back(AcceptedDevice{offer.position, offer.device, host->contexts.back().get(), &device});
  }
  // One list per accepted device, made before DeclareSessions indexes them.
  host->sessions.resize(accepted.size());
  host->sessionIds.resize(accepted.size());
  if (options.refuseDevice && static_cast<size_t>(*options.refuseDevice) < offers.size())
    out << "Refused device " << *options.refuseDevice << " as asked\n";

  std::vector<std::pair<int32_t, std::string>> named;
  for (const auto& device : accepted) named.emplace_back(device.position, device.declared->Name());
  const std::vector<std::string> stems = DeviceFileStems(named);
  std::vector<CheckedDevice> checked;
  for (const auto& device : accepted) {
    CheckedDevice entryCheck;
    entryCheck.context = device.context;
    entryCheck.check =
        std::make_unique<DeviceCheck>(device.position, device.declared->ChannelCount(),
                                      static_cast<int32_t>(device.declared->outputs.size()), extras.get());
    // The stems are in the order of the accepted devices, and checked.size() is the index of the
    // one being built, so each capture gets its own device's stem.
    entryCheck.capture = std::make_unique<DeviceCapture>(outDir, stems[checked.size()], CsvColumnsOf(*device.declared),
                                                         HostServicesLog::kTickRate);
    checked.push_back(std::move(entryCheck));
  }
  // A folder that takes no file is found before anything streams.
  for (const auto& device : checked) {
    if (!device.capture->Good()) {
      const std::vector<std::string> problems = device.capture->Close();
      giveUp("the capture cannot be written: " + (problems.empty() ? device.capture->FirstPath() : problems.front()));
    }
  }
  // The worker takes over the checks and captures. From here they are reached through
  // worker->Devices(), in the order of the accepted devices.
  auto worker = std::make_unique<CheckWorker>(std::move(checked));
  logFile.CatchUp(host->services);
  // The log file is the worker's from here until StopAndDrain returned.
  worker->AlsoOnEachPass([&logFile, &host] { logFile.CatchUp(host->services); });
  // Started before Attach, so that the worker is already running when a device first gets a
  // context to write to.
  worker->Start();

  for (const auto& device : accepted) device.device->Attach(device.context);
  for (const auto& device : accepted) {
    int32_t status = -1;
    bool declareRequested = false;
    device.device->QueryStatus(&status, &declareRequested);
    // Only a note: the session is declared next whether or not the device asked for it.
    if (!declareRequested)
      outcome.notes.push_back("device " + std::to_string(device.position) + " did not ask for a session after Attach");
  }

  int32_t sessionValue = kFirstSessionValue;
  DeclareSessions(*host, accepted, sessionValue, options.resultsEverywhere, declarationsFile);
  // Devices that are not ready are a fault, but they are still opened and started, so the rest of
  // the cycle is seen as well.
  if (!WaitUntilReady(accepted, options.readyTimeoutSeconds))
    outcome.faults.push_back("devices not ready " + std::to_string(options.readyTimeoutSeconds) +
                             " s after DeclareSession");
  // The marker goes in before each call, because frames may arrive while the call is still
  // running. Every device is opened before any is started.
  for (const auto& device : accepted) {
    device.context->Record(IndexRestart{"OpenSession"});
    device.device->OpenSession();
  }
  for (const auto& device : accepted) {
    device.context->Record(IndexRestart{"SoftwareStart"});
    device.device->SoftwareStart();
  }

  if (options.startTrigger) {
    if (extras) {
      extras->SendStartSignal();
      out << "Sent the simulated start signal\n";
    } else {
      outcome.notes.push_back("start trigger set, and no simulated start signal to send");
    }
  }

  // Streaming.
  if (record != nullptr) {
    const std::string note = record->StreamingBegan();
    if (!note.empty()) out << "NOTE: " << note << "\n";
  }
  StatusLine status(out, !options.quiet);
  const auto streamStart = Clock::now();
  // CPU time and elapsed time are both taken around the streaming loop alone, so they cover the
  // same span and leave out the wait for the last frames.
  const int64_t cpuStart = ProcessCpuNanos();
  const auto streamEnd =
      streamStart + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.durationSeconds));
  // Each of the two events happens at most once in a cycle, at the first pass at or after its
  // time.
  bool redeclared = false;
  bool restarted = false;
  auto nextTick = streamStart + std::chrono::seconds(1);
  while (Clock::now() < streamEnd && StopSignal() == 0) {
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - streamStart).count();
    if (options.restartAtSeconds && !restarted && elapsed >= *options.restartAtSeconds) {
      restarted = true;
      outcome.systemRestarted = true;
      // No new session is declared for a restart; the marker before each call shows where the
      // index begins again.
      for (const auto& device : accepted) {
        device.context->Record(IndexRestart{"SoftwareStart"});
        device.device->SoftwareStart();
      }
      out << "SoftwareStart again at " << elapsed << " s\n";
      if (record != nullptr) {
        record->Line("restart" + (options.cycles > 1 ? " in cycle " + std::to_string(cycle) : std::string()),
                     "SoftwareStart again at " + std::to_string(elapsed) +
                         " s of streaming: each device's -start2.csv begins there, its index and time at 0");
      }
    }
    if (options.redeclareAtSeconds && !redeclared && elapsed >= *options.redeclareAtSeconds) {
      redeclared = true;
      outcome.systemRestarted = true;
      // The second session gets the next value, 102 after 101. Waiting for readiness holds up this
      // loop, so the ticks below fall behind meanwhile.
      DeclareSessions(*host, accepted, ++sessionValue, options.resultsEverywhere, declarationsFile);
      if (!WaitUntilReady(accepted, options.readyTimeoutSeconds))
        outcome.faults.push_back("devices not ready after the second DeclareSession");
      out << "Session declared again at " << elapsed << " s\n";
    }
    if (now >= nextTick) {
      // Moves on by one second from the tick that was due, not from now, so ticks do not drift. If
      // the loop was held up from 10.2 s to 13.2 s, the ticks for 11, 12 and 13 follow each other
      // at once.
      nextTick += std::chrono::seconds(1);
      for (const auto& device : accepted) device.device->ProcessCommands();
      std::optional<SystemProgress> system;
      if (extras) {
        // The extras know the queue and the overruns as well; the observer can give only the
        // number of polls.
        system = SystemProgress{extras->FramesPolled(), extras->Queue().framesWaiting, extras->Overruns()};
      } else if (outcome.pollsObserved) {
        system = SystemProgress{PollObserver::FramePolls(), std::nullopt, std::nullopt};
      }
      status.Show(elapsed, worker->Progress(), system);
    }
    // Sleeps until the nearest of three times: the end, the next tick or 50 ms on. The 50 ms keep
    // a stop signal or a restart time from waiting for a whole tick.
    std::this_thread::sleep_until(std::min(streamEnd, std::min(nextTick, now + std::chrono::milliseconds(50))));
  }
  outcome.streamingSeconds = std::chrono::duration<double>(Clock::now() - streamStart).count();
  outcome.streamingCpuNanos = ProcessCpuNanos() - cpuStart;
  status.Finish();
  if (StopSignal() != 0) {
    outcome.interruptedBy = SignalName(StopSignal());
    out << "Interrupted by " << outcome.interruptedBy << " after " << outcome.streamingSeconds
        << " s: stopping cleanly\n";
  }
  if (options.redeclareAtSeconds && !redeclared) outcome.notes.push_back("the run ended before the second declaration");
  // Comes before CloseSession and Shutdown, while the plug-in is still polling and can take the
  // frames left in the queue.
  if (extras) WaitForTheLastFrames(*extras, outcome);

  for (const auto& device : accepted) device.device->CloseSession();
  if (extras) {
    outcome.framesPolledBeforeShutdown = extras->FramesPolled();
  } else if (outcome.pollsObserved) {
    outcome.framesPolledBeforeShutdown = PollObserver::FramePolls();
  }

  // The timeout in seconds becomes whole milliseconds: 2.5 gives 2500.
  const DeadlineOutcome shutdown = CallWithDeadline(
      entry.shutdown, std::chrono::milliseconds(static_cast<int64_t>(options.shutdownTimeoutSeconds * 1000)));
  outcome.shutdownReturned = shutdown.returned;
  outcome.shutdownNanos = shutdown.elapsedNanos;
  if (shutdown.returned) {
    // Set as soon as Shutdown has returned and before the pause, so that a write during the pause
    // can be told from an earlier one.
    host->writeState.shutdownReturned.store(true);
    // A plug-in thread still running would write now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  } else {
    out << "Shutdown did not return within " << options.shutdownTimeoutSeconds << " s\n";
  }
  // Read after Shutdown, so that what the stop itself polled or discarded is in these totals,
  // unlike the count taken before it.
  if (extras) {
    outcome.framesPolled = extras->FramesPolled();
    outcome.overruns = extras->Overruns();
    outcome.framesDiscarded = extras->FramesDiscarded();
    outcome.framesDiscardedUntaken = extras->FramesDiscardedUntaken();
    outcome.runStops = extras->RunStops();
  } else if (outcome.pollsObserved) {
    outcome.framesPolled = PollObserver::FramePolls();
  }
  // Must come before the figures are read: from here the checks, captures and log file are no
  // longer in the worker's hands.
  worker->StopAndDrain();
  // If the queue was seen drained, no missing frame is put down to the stop; otherwise up to
  // kFramesShutdownMayCut may be.
  for (const auto& device : worker->Devices())
    device.check->FinishStream(outcome.framesPolled, outcome.endDrained ? 0 : CycleOutcome::kFramesShutdownMayCut);
  if (!extras) {
    // Without the system's records, the plug-in's own account is all there
    // is of what it dropped; its gaps must be in it.
    const std::vector<LogLine> logged = host->services.Lines();
    for (size_t i = 0; i < accepted.size(); ++i)
      worker->Devices()[i].check->AccountGapsByReport(ReportedDropsOf(logged, accepted[i].declared->Name()));
  }
  // The figures the summary gives: the frames taken at the end, the drops a
  // stop or the plug-in's account added.
  status.ShowFinal(std::chrono::duration<double>(Clock::now() - streamStart).count(), worker->FinalProgress(),
                   FinalSystemProgress(outcome));
  // Read before the unload takes the sensor system's records away.
  std::vector<std::optional<double>> ownRates(accepted.size());
  if (extras) {
    std::vector<RatedPosition> rated;
    for (const auto& device : accepted)
      rated.push_back(RatedPosition{device.position, device.declared->ChannelCount()});
    ownRates = OwnSampleRates(*extras, outcome.framesPolled, rated);
  }
  std::vector<std::optional<double>> nominalRates(accepted.size());
  // Without extras the loop does not run, and each nominal rate stays empty.
  for (size_t i = 0; extras && i < accepted.size(); ++i) nominalRates[i] = extras->NominalRate(accepted[i].position);

  // A plug-in still writing after Shutdown would go on into unloaded code and freed contexts.
  const bool stillWriting = host->writeState.writesAfterShutdown.load() > 0;
  // Both are needed: a Shutdown that has not returned is still running plug-in code, and a late
  // write shows that a plug-in thread is.
  const bool unload = shutdown.returned && !stillWriting;
  if (stillWriting) outcome.notes.push_back("not unloaded: the plug-in wrote after Shutdown returned");
  if (unload) {
    // The extras go first, then the plug-in. The host objects live in this program, so they can
    // still be read after the unload.
    if (extras) extras->Release();
    plugin.Close();
    // Checked by path, because closing a library only drops one reference and another may keep it
    // mapped.
    outcome.pluginUnloaded = !IsLibraryLoaded(vddPath);
    if (!outcome.pluginUnloaded) outcome.notes.push_back("the plug-in stayed mapped after it was unloaded");
  }

  outcome.results = host->ledger.Account();
  outcome.maxWritesInProgress = host->writeState.maxWritesInProgress.load();

  std::vector<DeviceSessionLog> sessionLogs;
  std::vector<PlottedDevice> plotted;
  const std::vector<LogLine> logLines = host->services.Lines();
  outcome.stopLossLogged = SaysAStopThrowsFramesAway(logLines);
  // Builds three lists side by side from the same index: the outcome, the session log and the plot
  // entry. The captures are still open here and are closed after the loop.
  for (size_t i = 0; i < accepted.size(); ++i) {
    const CheckedDevice& device = worker->Devices()[i];
    DeviceOutcome result;
    result.position = accepted[i].position;
    result.name = accepted[i].declared->Name();
    result.channelCount = accepted[i].declared->ChannelCount();
    for (const auto& output : accepted[i].declared->outputs)
      result.outputs.push_back(
          OutputUnit{output.name, output.unitCode, static_cast<int32_t>(output.components.size())});
    result.samplePeriodTicks = SamplePeriodOf(*host, i);
    result.sampleRate = SampleRateOf(*host, i);
    result.ownSampleRate = ownRates[i];
    result.nominalRate = nominalRates[i];
    result.valuesChecked = device.check->ValuesChecked();
    result.tally = device.check->Tally();
    result.failedWrites = accepted[i].context->FailedWrites();
    result.failedWriteSamples = accepted[i].context->FailedWriteSamples();
    result.framesLostInSystem = outcome.FramesLostInSystem();
    // A source frame carries a block for each position, so a lost frame costs each device its own
    // frame size. 3 lost frames at 20 samples a frame make 60 samples.
    result.samplesLostInSystem = result.framesLostInSystem * result.tally.frameSamples;
    if (extras) result.samplesOverrun = outcome.overruns * result.tally.frameSamples;
    result.displacementLogged = SaysSamplesSitEarly(logLines, result.name);
    result.shortfallLogged = ShortfallLineOf(logLines, result.name);
    result.framesBeforeStart = device.capture->FramesBeforeStart();
    result.captureFiles = device.capture->Files();
    outcome.devices.push_back(std::move(result));

    DeviceSessionLog log;
    log.position = accepted[i].position;
    log.name = accepted[i].declared->Name();
    // The log borrows the records, which stay owned by the host objects, so it must be used while
    // those exist.
    for (const auto& record : host->sessions[i]) log.declarations.push_back(record.get());
    log.sessionIds = host->sessionIds[i];
    log.parameterReads = accepted[i].context->ParameterReads();
    log.notifications = accepted[i].context->Notifications();
    sessionLogs.push_back(std::move(log));

    // Names relative to the capture folder, from which the plot script runs.
    plotted.push_back(PlottedDevice{accepted[i].declared->Name(),
                                    std::filesystem::path(device.capture->FirstPath()).filename().string(),
                                    SampleRateOf(*host, i), PlottedOutputsOf(*accepted[i].declared)});
  }
  // Closed before the plot is made, so that the plot reads finished files and a failed close can
  // still call it off.
  for (const auto& device : worker->Devices()) {
    for (const auto& problem : device.capture->Close()) outcome.captureProblems.push_back(problem);
  }
  declarationsFile.Ending(sessionLogs);
  // The recorder may outlive this cycle (a plug-in not unloaded); the file does not.
  host->declarations.SetLineSink(nullptr);
  // Picks up the last lines, those logged after the worker stopped, before the file is closed.
  logFile.CatchUp(host->services);
  // Both files are closed while the list is built, so a problem with the first does not leave the
  // second open.
  for (const std::string& problem : {declarationsFile.Close(), logFile.Close()}) {
    if (!problem.empty()) outcome.captureProblems.push_back(problem);
  }
  // The worker's pass callback refers to the log file and the host, so the worker goes before
  // either of them does.
  worker.reset();
  // Skipped if a capture had a problem, since the plot would be drawn from incomplete files.
  if (!options.noPlot && outcome.captureProblems.empty()) {
    const PlotOutcome plot = PlotDevices(plotted, options.plotSeconds, (dir / "plot.gp").string(), "signals.png");
    if (!plot.problem.empty()) outcome.captureProblems.push_back(plot.problem);
    // The note is kept in the outcome either way, but printed only when nothing was drawn.
    if (!plot.note.empty()) {
      outcome.notes.push_back(plot.note);
      if (!plot.drawn) out << "NOTE: " << plot.note << "\n";
    }
  }

  if (!unload) {
    // The plug-in may still run and call its host objects: both must stay.
    host.release();
    plugin.Abandon();
  }
  return outcome;
}

}  // namespace hostsim
