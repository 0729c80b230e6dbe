// The simulated sensor system behind the interop functions. Every operation
// takes the current time from its caller, so tests can step the clock. Not
// thread-safe: the library's entry points serialise all calls under one lock.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "interop/KavrenInterop.h"
#include "tools/simulator/Faults.h"
#include "tools/simulator/SimulatorControl.h"
#include "tools/simulator/SystemModel.h"

namespace kavrensim {

constexpr size_t kReadyQueueFrames = 4096;
constexpr size_t kFrameHistory = 65536;

class SimulatedSystem {
 public:
  explicit SimulatedSystem(size_t queueFrames = kReadyQueueFrames, size_t historyFrames = kFrameHistory);

  // Discovery. `preset` and `faults` in the syntax of the environment settings;
  // startSignalDelayNanos < 0: no automatic start signal.
  const char* Initialize(const std::string& preset, const std::string& faults, int64_t startSignalDelayNanos,
                         KavrenMetadataBuf* metadata);
  const char* InfoRequest(const char* id, int32_t code) const;

  bool Configure(bool mode, bool startTrigger, bool stopTrigger, bool triggerOutputs);
  void Start(int64_t now);
  void Stop(int64_t now);
  void Close(int64_t now);
  bool Poll(int64_t now, KavrenFrameBuf* frame);
  // The sensors stop sampling: frames ready so far can still be polled, no
  // further frame becomes ready until the next Start.
  void EndProduction(int64_t now);

  void StartSignal(int64_t now);
  void SetFrameFaults(const FaultSet& faults);
  // The sensors' clock runs this many parts per million fast (negative: slow)
  // against the steady clock, from the next Initialize: frames come that much
  // more often, each with the samples of its nominal period. Clamped to
  // +-kMaxClockPpm.
  void SetClockPpm(double ppm);
  static constexpr double kMaxClockPpm = 1000.0;

  bool FrameInfo(int64_t sequence, KavrenSimFrameInfo* info);
  bool Value(int32_t position, int32_t channel, int64_t sample, uint32_t* bits) const;
  // The same from a model alone, so that checkers need not share the lock of
  // the system that polls.
  static bool ValueOf(const SystemModel& model, int32_t position, int32_t channel, int64_t sample, uint32_t* bits);
  // The current initialisation's model; never changed once made.
  std::shared_ptr<const SystemModel> Model() const { return model_; }
  int64_t FramesPolled() const { return framesPolled_; }
  int64_t Overruns(int64_t now);
  // Ready frames not yet handed out.
  int64_t FramesWaiting(int64_t now);
  // kavren_pollData calls since kavren_initialize, empty ones included.
  int64_t PollCalls() const { return pollCalls_; }
  int64_t FramesDiscarded() const { return framesDiscarded_; }
  // Of those, the frames that were ready at the run's last poll: a poller
  // that had taken all it was offered before the stop leaves none.
  int64_t FramesDiscardedUntaken() const { return framesDiscardedUntaken_; }
  // Stops of a running system (each may leave ready frames behind).
  int64_t RunStops() const { return runStops_; }
  int32_t PositionCount() const;
  int32_t ChannelCount(int32_t position) const;
  // The rate of a position's samples as its sensors count them (num/den Hz);
  // false for a position that does not exist.
  bool SampleRate(int32_t position, int64_t* num, int64_t* den) const;
  const char* PresetName() const;
  const char* FaultName() const { return faults_.name.c_str(); }
  bool Running() const { return running_; }
  bool WaitingForSignal() const { return running_ && waitingForSignal_; }
  int64_t FramePeriod() const { return periodNanos_; }

 private:
  void ResolveAutomaticSignal(int64_t now);
  void Advance(int64_t now);
  void BuildFrame(int64_t runFrame, int64_t now, KavrenFrameBuf* frame);

  const size_t queueFrames_;
  const size_t historyFrames_;

  // The model of the current initialisation; the one before it is kept too, so
  // texts and rates handed out just before a re-initialisation stay readable.
  std::shared_ptr<const SystemModel> model_;
  std::shared_ptr<const SystemModel> previousModel_;
  bool open_ = false;
  FaultSet faults_;
  int64_t startSignalDelayNanos_ = -1;
  int64_t periodNanos_ = 0;
  double clockPpm_ = 0.0;

  // Acquisition run.
  bool startTriggerConfigured_ = false;
  bool running_ = false;
  bool waitingForSignal_ = false;
  bool productionEnded_ = false;
  int64_t startCallNanos_ = 0;
  int64_t originNanos_ = 0;              // frame 0 of the run is ready then
  int64_t framesDue_ = 0;                // frames of the run ready so far
  int64_t nextRunFrame_ = 0;             // oldest frame of the run not handed out or dropped
  int64_t readyAtLastPoll_ = 0;          // framesDue_ at the run's last poll
  std::vector<int64_t> runFirstSample_;  // per position: absolute index of the run's first sample
  std::vector<int64_t> ahead_;           // per position: samples oversized blocks brought ahead of time

  // Counters since kavren_initialize.
  int64_t framesPolled_ = 0;
  int64_t overruns_ = 0;
  int64_t framesDiscarded_ = 0;
  int64_t framesDiscardedUntaken_ = 0;
  int64_t runStops_ = 0;
  int64_t pollCalls_ = 0;

  // The frame handed out last; valid until the next poll.
  std::vector<int32_t> frameCounts_;
  std::vector<float> frameValues_;

  // History of handed-out frames, a ring indexed by sequence % historyFrames_.
  struct HistoryEntry {
    int64_t sequence;
    int64_t readyNanos;
    int64_t polledNanos;
  };
  std::vector<HistoryEntry> history_;
  std::vector<int64_t> historyFirstSample_;  // historyFrames_ × positions
  std::vector<int32_t> historyCounts_;
  // What FrameInfo hands out; valid until its next call.
  std::vector<int64_t> infoFirstSample_;
  std::vector<int32_t> infoCounts_;
};

}  // namespace kavrensim
