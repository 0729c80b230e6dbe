// Everything the host checks about one device's stream, event by event.
//
// With the simulated system as its source, every written frame is paired
// with the frame the system handed out by its block (count and values), not
// by the order of writes: the frames between the last one paired and this one
// never reached the device (the plug-in dropped them), and the plug-in's
// index must have passed over their samples. An index that does not account
// for them, or any other, puts samples where they do not belong.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/hostsim/DeviceEvents.h"
#include "tools/hostsim/IndexContinuity.h"
#include "tools/hostsim/LatencyStats.h"
#include "tools/hostsim/RateFit.h"
#include "tools/hostsim/ReportedDrops.h"
#include "tools/hostsim/SimulatorSource.h"

namespace hostsim {

struct DeviceTally {
  int64_t frames = 0;
  int64_t samplesPerChannel = 0;  // summed over the frames
  int64_t restarts = 0;
  int64_t inFlightContinuations = 0;
  int64_t gaps = 0;
  int64_t overlaps = 0;
  int64_t notRestarted = 0;
  int64_t valuesChecked = 0;
  int64_t valuesWrong = 0;
  int64_t framesUnknownToSource = 0;
  int64_t countMismatches = 0;              // value count against the source's count
  int64_t samplesPerChannelMismatches = 0;  // against source count / channel count
  int64_t declaredCountMismatches = 0;      // value count against SetValueCount
  int32_t declaredValueCount = -1;          // the latest; -1 before any declaration
  int32_t frameSamples = 0;                 // samples per channel of a frame, from the first declaration
  int32_t minFrameValueCount = -1;
  int32_t maxFrameValueCount = -1;
  int64_t wrongOutputIndices = 0;
  int64_t wrongSessionIds = 0;
  int64_t missingValues = 0;
  int64_t overlappingWrites = 0;
  int64_t writesAfterShutdown = 0;
  int64_t maxQueueNanos = 0;  // ready to polled, in the source
  // Frames the system handed out that never reached the device, and their
  // samples per channel as the plug-in passes them over (the count, or its
  // frame size for a count it cannot read).
  int64_t framesDropped = 0;
  int64_t samplesDropped = 0;
  int64_t gapsMatchingLoss = 0;  // index gaps that equal the samples dropped before them
  int64_t misplacedSamples = 0;  // samples per channel written at an index not their own
  // Without a source: the samples per channel the index skipped at its gaps,
  // which the plug-in's own report of its drops must account for.
  int64_t gapSamples = 0;
  // When the first and the latest frame became ready in the sensor system
  // (written, without its records), and the first one's samples per
  // channel: rates over whole frames.
  int64_t firstFrameNanos = 0;
  int64_t lastFrameNanos = 0;
  int64_t firstFrameSamples = 0;
  // Samples per channel written by the end of each frame over its write time.
  RateFit writtenRate;
  LatencyStats latency;             // ready to WriteFrame
  LatencyStats delivery;            // polled to WriteFrame: the plug-in's own part
  std::vector<std::string> faults;  // the first few, in words

  // Index faults put samples where they do not belong; a gap that matches a
  // loss is none.
  int64_t IndexFaults() const { return gaps + overlaps + notRestarted; }
  // Faults that lose, misplace or corrupt what the host receives.
  bool HasFault() const;
};

class DeviceCheck {
 public:
  // `source` may be null (a library without the simulator's extras): then
  // values are not checked, sizes only against the channels, latency only
  // from the poll when PollObserver sees the polls, and a gap is a fault
  // until AccountGapsByReport finds the plug-in's report of it.
  DeviceCheck(int32_t position, int32_t channelCount, int32_t outputCount, SimulatorSource* source);

  void Apply(const DeviceEvent& event);
  // After the stream: the frames the system handed out after the last one
  // written, but `mayBeCut` of them, which a stop may cut short, count as
  // dropped.
  void FinishStream(int64_t framesHandedOut, int64_t mayBeCut);
  // Without a source, after the stream: the plug-in's account of its drops
  // is taken as the device's, and when it covers every sample the gaps
  // skipped, the gaps are those drops, not faults.
  void AccountGapsByReport(const std::optional<ReportedDrops>& report);
  const DeviceTally& Tally() const { return tally_; }
  int32_t Position() const { return position_; }
  bool ValuesChecked() const { return source_ != nullptr; }
  // Whether the frames dropped are known: as they happen with a source,
  // without one only from the plug-in's account at the end.
  bool DropsKnown() const { return source_ != nullptr || dropsAccounted_; }
  // The index verdict of the latest frame; empty before any.
  std::optional<IndexVerdict> LastVerdict() const { return lastVerdict_; }

  static constexpr size_t kFaultsKept = 8;
  // How many frames past the last one paired a block is looked for.
  static constexpr int64_t kPairingWindow = 512;

 private:
  void Check(const WrittenFrame& frame);
  void Fault(const WrittenFrame& frame, const std::string& what);
  void NoteFrameTime(const WrittenFrame& frame, int64_t nanos);
  // The source frame this frame is, from nextSequence_ on; the frames before
  // it are counted as dropped. Empty when none is.
  std::optional<int64_t> Pair(const WrittenFrame& frame, int64_t& framesPassed, int64_t& samplesPassed);
  int64_t SamplesOf(int32_t count) const;

  const int32_t position_;
  const int32_t channelCount_;
  const int32_t outputCount_;
  SimulatorSource* const source_;
  IndexContinuity index_;
  std::string lastRestartCall_;
  int64_t nextSequence_ = 0;            // the next source frame not yet paired
  int64_t gapFrameSamples_ = 0;         // without a source: samples per channel of the frames after a gap
  std::vector<std::string> gapFaults_;  // without a source: the gaps' entries in tally_.faults
  std::optional<int32_t> sessionId_;
  std::optional<int32_t> previousSessionId_;
  std::optional<IndexVerdict> lastVerdict_;
  bool dropsAccounted_ = false;
  DeviceTally tally_;
};

}  // namespace hostsim
