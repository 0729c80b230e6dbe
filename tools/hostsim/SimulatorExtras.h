// The extras of the simulated sensor system, found in the interop library
// that the plug-in brought into the process. A maker's real library has none.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tools/hostsim/LibraryLoader.h"
#include "tools/hostsim/SimulatorSource.h"
#include "tools/simulator/SimulatorControl.h"

namespace hostsim {

// The simulated system's version, when the interop library in the process is
// the simulator's; empty for any other library or none.
std::optional<std::string> LoadedSimulatorVersion();

class SimulatorExtras final : public SimulatorSource {
 public:
  // Null when the interop library is not loaded or lacks the extras.
  static std::unique_ptr<SimulatorExtras> Find();

  std::optional<SourceFrame> Frame(int64_t sequence) override;
  std::optional<uint32_t> ValueBits(int32_t position, int32_t channel, int64_t sample) override;
  int64_t FramesPolled();
  int64_t Overruns();
  std::string PresetName();
  // The faults in use, normalised; names it did not know are said in it.
  std::string FaultName();
  // Ready frames thrown away by stops of a running system, those of them
  // already ready at the last poll before the stop, and the stops.
  int64_t FramesDiscarded();
  int64_t FramesDiscardedUntaken();
  int64_t RunStops();
  // The sensors stop sampling (the end of a run); frames ready stay pollable.
  void EndProduction();
  // Frames ready and not handed out, and the polls made so far, at one moment.
  struct QueueState {
    int64_t framesWaiting = 0;
    int64_t pollCalls = 0;
  };
  QueueState Queue();
  // A position's exact rate as its sensors count samples; empty for none.
  std::optional<double> NominalRate(int32_t position);
  // The external start signal that a system configured with a start trigger waits for.
  void SendStartSignal();
  // Drops the reference on the interop library; the functions are gone after it.
  void Release();

 private:
  SimulatorExtras() = default;

  LoadedLibrary interop_;
  decltype(&kavrensim_frameInfo) frameInfo_ = nullptr;
  decltype(&kavrensim_value) value_ = nullptr;
  decltype(&kavrensim_framesPolled) framesPolled_ = nullptr;
  decltype(&kavrensim_overruns) overruns_ = nullptr;
  decltype(&kavrensim_presetName) presetName_ = nullptr;
  decltype(&kavrensim_startSignal) startSignal_ = nullptr;
  decltype(&kavrensim_faultName) faultName_ = nullptr;
  decltype(&kavrensim_framesDiscarded) framesDiscarded_ = nullptr;
  decltype(&kavrensim_framesDiscardedUntaken) framesDiscardedUntaken_ = nullptr;
  decltype(&kavrensim_runStops) runStops_ = nullptr;
  decltype(&kavrensim_endProduction) endProduction_ = nullptr;
  decltype(&kavrensim_queueState) queueState_ = nullptr;
  decltype(&kavrensim_sampleRate) sampleRate_ = nullptr;
  // extrasLock_ serialises every call: frameInfo's arrays live only until the next call.
  std::mutex extrasLock_;
};

}  // namespace hostsim
