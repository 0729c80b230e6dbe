/*
 * Judges one device's stream by replaying its events in order into a tally. Apply routes each
 * event: restarts and session declarations set what later frames are measured against, and Check
 * measures the frames. With a source, Check pairs the frame with a source frame, then judges its
 * index and last its values; without one it has only the index, the sizes, the session and the
 * write time to go by. FinishStream and AccountGapsByReport belong after the last event; the first
 * works only with a source, the second only without.
 */
#include "tools/hostsim/DeviceCheck.h"

#include "tools/hostsim/Counted.h"
#include "tools/hostsim/FrameValueCheck.h"

#include <algorithm>

namespace hostsim {

// Dropped frames and declaredCountMismatches are tallied but are no fault here: a loss the index
// passed over leaves this false.
bool DeviceTally::HasFault() const {
  return IndexFaults() > 0 || valuesWrong > 0 || framesUnknownToSource > 0 || countMismatches > 0 ||
         samplesPerChannelMismatches > 0 || wrongOutputIndices > 0 || wrongSessionIds > 0 || missingValues > 0 ||
         overlappingWrites > 0 || writesAfterShutdown > 0;
}

DeviceCheck::DeviceCheck(int32_t position, int32_t channelCount, int32_t outputCount, SimulatorSource* source)
    : position_(position), channelCount_(channelCount), outputCount_(outputCount), source_(source) {}

void DeviceCheck::Apply(const DeviceEvent& event) {
  if (const auto* frame = std::get_if<WrittenFrame>(&event)) {
    Check(*frame);
  } else if (const auto* restart = std::get_if<IndexRestart>(&event)) {
    index_.HostRestarted();
    lastRestartCall_ = restart->call;
  } else if (const auto* declaring = std::get_if<SessionDeclaring>(&event)) {
    // Frames written before the new declaration takes hold can still follow this event, so the old
    // id is kept. Only one is: a further declaration replaces it.
    previousSessionId_ = sessionId_;
    sessionId_ = declaring->sessionId;
  } else if (const auto* declared = std::get_if<SessionDeclared>(&event)) {
    // The count follows the latest declaration, while frameSamples keeps its first nonzero
    // quotient: 800 values on 8 channels give 100.
    tally_.declaredValueCount = declared->valueCount;
    // The first declaration comes before any frame: the device's own size.
    if (tally_.frameSamples == 0 && channelCount_ > 0) tally_.frameSamples = declared->valueCount / channelCount_;
  }
}

// Whole samples only: 803 values on 8 channels give 100. A negative count or a device without
// channels falls back to frameSamples, which is 0 until a declaration set it.
int64_t DeviceCheck::SamplesOf(int32_t count) const {
  return count >= 0 && channelCount_ > 0 ? count / channelCount_ : tally_.frameSamples;
}

// Looks forward from nextSequence_ without moving it. With nextSequence_ at 5 and a match at 7 it
// returns 7, with framesPassed 2 and the samples of 5 and 6. When it returns empty, both sums may
// hold frames merely looked at, so the caller must not use them.
std::optional<int64_t> DeviceCheck::Pair(const WrittenFrame& frame, int64_t& framesPassed, int64_t& samplesPassed) {
  framesPassed = 0;
  samplesPassed = 0;
  for (int64_t sequence = nextSequence_; sequence < nextSequence_ + kPairingWindow; ++sequence) {
    const std::optional<SourceFrame> origin = source_->Frame(sequence);
    if (!origin || static_cast<size_t>(position_) >= origin->counts.size()) return std::nullopt;
    if (CouldBe(*source_, position_, channelCount_, frame, *origin)) return sequence;
    ++framesPassed;
    samplesPassed += SamplesOf(origin->counts[static_cast<size_t>(position_)]);
  }
  return std::nullopt;
}

// With nextSequence_ at 95, 100 frames handed out and 2 that may be cut, frames 95 to 97 count as
// dropped.
void DeviceCheck::FinishStream(int64_t framesHandedOut, int64_t mayBeCut) {
  if (source_ == nullptr) return;
  for (int64_t sequence = nextSequence_; sequence < framesHandedOut - mayBeCut; ++sequence) {
    const std::optional<SourceFrame> origin = source_->Frame(sequence);
    // Unlike in Pair, a frame the source has no record of is passed by, so that the later ones
    // still count.
    if (!origin || static_cast<size_t>(position_) >= origin->counts.size()) continue;
    ++tally_.framesDropped;
    tally_.samplesDropped += SamplesOf(origin->counts[static_cast<size_t>(position_)]);
  }
  // Moves past the cut frames too and never back, so a second call with the same number counts
  // nothing twice.
  nextSequence_ = std::max(nextSequence_, framesHandedOut);
}

void DeviceCheck::AccountGapsByReport(const std::optional<ReportedDrops>& report) {
  if (source_ != nullptr) return;
  dropsAccounted_ = true;
  if (report) {
    tally_.framesDropped = report->frames;
    tally_.samplesDropped = report->samplesPerChannel;
  }
  // All or nothing: gaps of 300 samples in total are cleared by a report of 300 or more, while one
  // of 299 leaves every gap a fault.
  if (tally_.gaps == 0 || !report || tally_.gapSamples > report->samplesPerChannel) return;
  tally_.gapsMatchingLoss += tally_.gaps;
  // Only the share of the frames after gaps is taken back; frames at an overlap or a missed
  // restart stay misplaced.
  tally_.misplacedSamples -= gapFrameSamples_;
  tally_.gaps = 0;
  gapFrameSamples_ = 0;
  // Entries are found by their text, which opens with the frame's ordinal, so faults of other
  // frames stay.
  for (const auto& fault : gapFaults_)
    tally_.faults.erase(std::remove(tally_.faults.begin(), tally_.faults.end(), fault), tally_.faults.end());
  gapFaults_.clear();
}

// Past kFaultsKept the text is discarded, so callers must count the fault in the tally themselves.
void DeviceCheck::Fault(const WrittenFrame& frame, const std::string& what) {
  if (tally_.faults.size() < kFaultsKept)
    tally_.faults.push_back("frame " + std::to_string(frame.ordinal) + ": " + what);
}

// Relies on Check having counted this frame already: a count of 1 marks the first.
void DeviceCheck::NoteFrameTime(const WrittenFrame& frame, int64_t nanos) {
  if (tally_.frames == 1) {
    tally_.firstFrameNanos = nanos;
    tally_.firstFrameSamples = frame.samplesPerChannel;
  }
  tally_.lastFrameNanos = nanos;
}

void DeviceCheck::Check(const WrittenFrame& frame) {
  ++tally_.frames;
  tally_.samplesPerChannel += frame.samplesPerChannel;
  tally_.writtenRate.Add(frame.writeNanos, tally_.samplesPerChannel);
  if (tally_.minFrameValueCount < 0 || frame.valueCount < tally_.minFrameValueCount)
    tally_.minFrameValueCount = frame.valueCount;
  if (frame.valueCount > tally_.maxFrameValueCount) tally_.maxFrameValueCount = frame.valueCount;

  // Pair first: the frames dropped before this one move its expected index.
  std::optional<int64_t> sequence;
  int64_t framesPassed = 0;
  if (source_ != nullptr) {
    int64_t samplesPassed = 0;
    sequence = Pair(frame, framesPassed, samplesPassed);
    if (sequence) {
      tally_.framesDropped += framesPassed;
      tally_.samplesDropped += samplesPassed;
      // Must come before Expected and Next below, or a properly skipped loss would be judged
      // against the old index.
      index_.PassOver(samplesPassed);
    } else {
      // Nothing matched, so the frames looked at are not taken as dropped.
      framesPassed = 0;
      sequence = nextSequence_;  // checked as that one: its values tell what is wrong
    }
    // Also moves on by one for an unpaired frame, so a corrupted block uses up one source frame
    // and the next search starts behind it.
    nextSequence_ = *sequence + 1;
  }

  // Read before Next takes this frame in: the gap size and the fault texts need the index it was
  // judged against.
  const int64_t expectedIndex = index_.Expected();
  const IndexVerdict verdict = index_.Next(frame.firstSample, frame.samplesPerChannel);
  lastVerdict_ = verdict;
  switch (verdict) {
    case IndexVerdict::kRestarted: ++tally_.restarts; break;
    case IndexVerdict::kInFlightContinuation: ++tally_.inFlightContinuations; break;
    case IndexVerdict::kGap: ++tally_.gaps; break;
    case IndexVerdict::kOverlap: ++tally_.overlaps; break;
    case IndexVerdict::kNotRestarted: ++tally_.notRestarted; break;
    case IndexVerdict::kContinues: break;
  }
  // Frames were dropped and the index still fits after PassOver, so the plug-in skipped just their
  // samples.
  if (framesPassed > 0 && (verdict == IndexVerdict::kContinues || verdict == IndexVerdict::kInFlightContinuation))
    ++tally_.gapsMatchingLoss;
  // Counts the whole frame, however far off its index is.
  if (IsIndexFault(verdict)) tally_.misplacedSamples += frame.samplesPerChannel;
  if (source_ == nullptr && verdict == IndexVerdict::kGap) {
    // Expected 500 and got 700: 200 samples skipped. The frame's own samples are summed apart, for
    // AccountGapsByReport to take back.
    tally_.gapSamples += frame.firstSample - expectedIndex;
    gapFrameSamples_ += frame.samplesPerChannel;
    // Fault adds nothing once the list is full; without this comparison an unrelated last entry
    // would be noted as a gap and later erased.
    const size_t kept = tally_.faults.size();
    Fault(frame,
          "gap: first sample " + std::to_string(frame.firstSample) + ", expected " + std::to_string(expectedIndex));
    if (tally_.faults.size() > kept) gapFaults_.push_back(tally_.faults.back());
  } else if (verdict == IndexVerdict::kNotRestarted) {
    Fault(frame, "first sample " + std::to_string(frame.firstSample) + ", expected 0 after " + lastRestartCall_ +
                     " (a frame in flight may continue the old count once)");
  } else if (IsIndexFault(verdict)) {
    Fault(frame, std::string(IndexVerdictName(verdict)) + ": first sample " + std::to_string(frame.firstSample) +
                     ", expected " + std::to_string(expectedIndex) +
                     (framesPassed > 0 ? " after " + std::to_string(framesPassed) + " dropped frames" : ""));
  }

  // The indices must be exactly 0, 1, 2 for three outputs; 0, 2, 1 is wrong, and so is a shorter
  // list.
  bool indicesRight = static_cast<int32_t>(frame.outputIndices.size()) == outputCount_;
  for (size_t i = 0; indicesRight && i < frame.outputIndices.size(); ++i)
    indicesRight = frame.outputIndices[i] == static_cast<int32_t>(i);
  if (!indicesRight) {
    ++tally_.wrongOutputIndices;
    Fault(frame,
          std::to_string(frame.outputIndices.size()) + " output indices, not 0.." + std::to_string(outputCount_ - 1));
  }

  // A frame already in flight at a new declaration may carry the old session,
  // until the first frame of the new one.
  if (sessionId_) {
    // The first frame with the new id ends the grace: after ids 4 and then 5 are declared, frames
    // 4, 4, 5 pass, but another 4 is wrong.
    if (frame.sessionId == *sessionId_) {
      previousSessionId_.reset();
    } else if (!previousSessionId_ || frame.sessionId != *previousSessionId_) {
      ++tally_.wrongSessionIds;
      Fault(frame, "session id " + std::to_string(frame.sessionId) + ", declared " + std::to_string(*sessionId_));
    }
  }
  if (tally_.declaredValueCount >= 0 && frame.valueCount != tally_.declaredValueCount) ++tally_.declaredCountMismatches;
  if (frame.valuesMissing) {
    ++tally_.missingValues;
    Fault(frame, "null values with value count " + std::to_string(frame.valueCount));
  }
  if (frame.overlapped) {
    ++tally_.overlappingWrites;
    Fault(frame, "written while another frame of this device was being written");
  }
  if (frame.afterShutdown) {
    ++tally_.writesAfterShutdown;
    Fault(frame, "written after Shutdown returned");
  }

  if (source_ == nullptr) {
    NoteFrameTime(frame, frame.writeNanos);
    // What needs no values in advance: the size against the channels, and
    // the plug-in's delivery from the poll that handed the frame out.
    if (channelCount_ > 0 && frame.samplesPerChannel != frame.valueCount / channelCount_) {
      ++tally_.samplesPerChannelMismatches;
      Fault(frame, "samples per channel " + std::to_string(frame.samplesPerChannel) + " for " +
                       Counted(frame.valueCount, "value", "values") + " on " +
                       Counted(channelCount_, "channel", "channels"));
    }
    // The poll time is read after the write time, so a poll on another thread can be the later
    // one; such a pair would give a negative delivery and is left out.
    if (frame.latestPollNanos > 0 && frame.latestPollNanos <= frame.writeNanos)
      tally_.delivery.Add(frame.writeNanos - frame.latestPollNanos);
    return;
  }
  const FrameValueVerdict values = CheckFrameValues(*source_, position_, channelCount_, frame, *sequence);
  // Without a source record there is no ready or polled time: the write time stands in for the
  // rates, and latency and delivery get no entry.
  if (!values.sourceKnown) {
    ++tally_.framesUnknownToSource;
    Fault(frame, "the sensor system handed out no frame " + std::to_string(*sequence));
    NoteFrameTime(frame, frame.writeNanos);
    return;
  }
  tally_.valuesChecked += values.valuesChecked;
  tally_.valuesWrong += values.valuesWrong;
  if (!values.countMatches) {
    ++tally_.countMismatches;
    Fault(frame, "value count " + std::to_string(frame.valueCount) + ", the sensor system gave " +
                     std::to_string(values.sourceCount));
  }
  if (!values.samplesPerChannelMatches) {
    ++tally_.samplesPerChannelMismatches;
    Fault(frame, "samples per channel " + std::to_string(frame.samplesPerChannel) + ", expected " +
                     std::to_string(values.sourceCount / channelCount_));
  }
  // One text for the frame, though valuesWrong counts each wrong value.
  if (!values.firstMismatch.empty()) Fault(frame, values.firstMismatch);
  NoteFrameTime(frame, values.readyNanos);
  tally_.latency.Add(frame.writeNanos - values.readyNanos);
  tally_.delivery.Add(frame.writeNanos - values.polledNanos);
  if (values.polledNanos - values.readyNanos > tally_.maxQueueNanos)
    tally_.maxQueueNanos = values.polledNanos - values.readyNanos;
}

}  // namespace hostsim
