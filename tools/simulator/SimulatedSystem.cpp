/*
 * Simulates an acquisition system without any thread or timer: what happened since the last call
 * is worked out from the time the caller passes in. Operations that depend on time first settle a
 * pending automatic start signal and then call Advance, in that order, because Advance does
 * nothing while the run still waits. Initialize builds the model and clears the counters, Start
 * opens a run, Poll builds one frame at a time from the signal formulas, and Stop books what was
 * left. Frames are not stored while they wait; the queue is just the gap between framesDue_ and
 * nextRunFrame_.
 */
#include "tools/simulator/SimulatedSystem.h"

#include <algorithm>
#include <cmath>

#include "tools/simulator/FramePacing.h"
#include "tools/simulator/Presets.h"
#include "tools/simulator/SignalModel.h"

namespace kavrensim {
namespace {

// Handed out for an entry list without entries, so the pointer is never null.
const double kNoRates[1] = {0.0};

}  // namespace

// Both sizes are at least 1: the history size is a divisor for ring slots, and a queue of 0 would
// drop every frame before it could be polled.
SimulatedSystem::SimulatedSystem(size_t queueFrames, size_t historyFrames)
    : queueFrames_(std::max<size_t>(queueFrames, 1)), historyFrames_(std::max<size_t>(historyFrames, 1)) {}

const char* SimulatedSystem::Initialize(const std::string& preset, const std::string& faults,
                                        int64_t startSignalDelayNanos, KavrenMetadataBuf* metadata) {
  auto model = std::make_unique<SystemModel>(BuildPreset(preset));
  faults_ = ParseFaults(faults);
  // Discovery faults must go in while the model is still mutable; afterwards it is shared as const
  // and pointers into it are handed out.
  ApplyDiscoveryFaults(faults_, *model);
  previousModel_ = std::move(model_);
  model_ = std::shared_ptr<const SystemModel>(std::move(model));

  open_ = true;
  startSignalDelayNanos_ = startSignalDelayNanos;
  // A fast clock shortens the period: at +1000 ppm, 10,000,000 ns becomes 9,990,010 ns. The ppm
  // limit keeps the divisor between 0.999 and 1.001.
  periodNanos_ = std::llround(static_cast<double>(FramePeriodNanos(model_->blockCount)) / (1.0 + clockPpm_ * 1e-6));
  startTriggerConfigured_ = false;
  running_ = false;
  waitingForSignal_ = false;
  productionEnded_ = false;
  framesDue_ = 0;
  nextRunFrame_ = 0;
  // Absolute sample indexes start again at 0 here, and only here; from run to run they continue.
  runFirstSample_.assign(model_->positions.size(), 0);
  ahead_.assign(model_->positions.size(), 0);
  framesPolled_ = 0;
  overruns_ = 0;
  framesDiscarded_ = 0;
  framesDiscardedUntaken_ = 0;
  runStops_ = 0;
  pollCalls_ = 0;
  history_.clear();
  historyFirstSample_.clear();
  historyCounts_.clear();
  // The last frame's arrays are left alone: they stay valid until the next poll.

  if (metadata != nullptr) {
    metadata->blockCount = model_->blockCount;
    metadata->sampleRates = model_->sampleRates.empty() ? kNoRates : model_->sampleRates.data();
  }
  return model_->entryList.c_str();
}

const char* SimulatedSystem::InfoRequest(const char* id, int32_t code) const {
  return model_ ? model_->Answer(id, code) : "";
}

bool SimulatedSystem::Configure(bool, bool startTrigger, bool, bool) {
  // Read by Start, so a change during a run takes effect with the next one.
  startTriggerConfigured_ = startTrigger;
  return true;
}

void SimulatedSystem::Start(int64_t now) {
  if (!open_ || running_) return;
  running_ = true;
  startCallNanos_ = now;
  framesDue_ = 0;
  nextRunFrame_ = 0;
  readyAtLastPoll_ = 0;
  // With a start trigger no frame becomes due yet, and the origin set below is replaced when the
  // signal comes.
  waitingForSignal_ = startTriggerConfigured_;
  productionEnded_ = false;
  originNanos_ = now;
}

void SimulatedSystem::Stop(int64_t now) {
  if (!running_) return;
  ++runStops_;
  // A delay that ran out before this stop still counts: the run did begin, and its frames must be
  // booked. A run still waiting has sampled nothing, so its sample indexes stay put.
  ResolveAutomaticSignal(now);
  if (!waitingForSignal_) {
    Advance(now);
    // With 10 frames due, 6 as the next to hand out and 8 ready at the last poll, 4 are discarded,
    // 2 of them untaken. Frames that Advance dropped for lack of room are already in overruns_ and
    // are not counted again.
    framesDiscarded_ += framesDue_ - nextRunFrame_;
    // Those ready at the last poll could have been taken; those sampled after it could not.
    framesDiscardedUntaken_ += std::max<int64_t>(0, std::min(readyAtLastPoll_, framesDue_) - nextRunFrame_);
    // The sensors sampled all the while: the next run continues after every
    // sample that became ready, handed out or not.
    for (size_t p = 0; p < runFirstSample_.size(); ++p) {
      // ahead_ is not folded in or cleared, so samples an oversized block brought early still
      // shift the blocks of later runs.
      runFirstSample_[p] += SamplesInFrames(framesDue_, model_->positions[p].rate, model_->blockCount);
    }
  }
  running_ = false;
  waitingForSignal_ = false;
  framesDue_ = 0;
  nextRunFrame_ = 0;
}

void SimulatedSystem::Close(int64_t now) {
  Stop(now);
  open_ = false;  // the model stays for the extras and for texts handed out
}

void SimulatedSystem::StartSignal(int64_t now) {
  // If the automatic signal was due earlier, it wins and this one is ignored: with a delay of 50
  // ms and a call at 80 ms, the run begins at 50 ms.
  ResolveAutomaticSignal(now);
  if (running_ && waitingForSignal_) {
    waitingForSignal_ = false;
    originNanos_ = now;
  }
}

// Leaves the model alone, so discovery faults in the new set show only after the next Initialize.
void SimulatedSystem::SetFrameFaults(const FaultSet& faults) { faults_ = faults; }

void SimulatedSystem::ResolveAutomaticSignal(int64_t now) {
  if (running_ && waitingForSignal_ && startSignalDelayNanos_ >= 0 && now >= startCallNanos_ + startSignalDelayNanos_) {
    waitingForSignal_ = false;
    // The origin is the moment the signal was due, not the moment it was noticed, so frame times
    // do not depend on how often the caller polls.
    originNanos_ = startCallNanos_ + startSignalDelayNanos_;
  }
}

void SimulatedSystem::Advance(int64_t now) {
  if (!running_ || waitingForSignal_) return;
  // The maximum keeps the count from falling if a caller passes an earlier time.
  if (!productionEnded_) framesDue_ = std::max(framesDue_, FramesDue(originNanos_, now, periodNanos_));
  const int64_t backlog = framesDue_ - nextRunFrame_;
  // The queue fault can only shrink the queue, never enlarge it.
  const int64_t capacity = faults_.queueFrames > 0
                               ? std::min<int64_t>(faults_.queueFrames, static_cast<int64_t>(queueFrames_))
                               : static_cast<int64_t>(queueFrames_);
  if (backlog > capacity) {
    // The oldest frames go first: with room for 4096, 5000 due and none taken, 904 are overruns
    // and frame 904 is handed out next.
    overruns_ += backlog - capacity;
    nextRunFrame_ = framesDue_ - capacity;
  }
}

void SimulatedSystem::EndProduction(int64_t now) {
  ResolveAutomaticSignal(now);
  // Must come before the flag is set, because Advance no longer raises framesDue_ afterwards and
  // frames ready by now would be missed.
  Advance(now);
  productionEnded_ = true;
}

int64_t SimulatedSystem::FramesWaiting(int64_t now) {
  ResolveAutomaticSignal(now);
  Advance(now);
  return running_ && !waitingForSignal_ ? framesDue_ - nextRunFrame_ : 0;
}

bool SimulatedSystem::Poll(int64_t now, KavrenFrameBuf* frame) {
  ++pollCalls_;
  if (!open_ || !running_ || frame == nullptr) return false;
  ResolveAutomaticSignal(now);
  Advance(now);
  // Noted even when nothing is handed out; Stop uses it to tell frames the poller left behind from
  // those it was never offered.
  readyAtLastPoll_ = framesDue_;
  if (waitingForSignal_ || nextRunFrame_ >= framesDue_) return false;
  BuildFrame(nextRunFrame_, now, frame);
  ++nextRunFrame_;
  return true;
}

void SimulatedSystem::BuildFrame(int64_t runFrame, int64_t now, KavrenFrameBuf* frame) {
  const SystemModel& m = *model_;
  const size_t positions = m.positions.size();
  // The sequence counts frames handed out across runs, while runFrame restarts with each run and
  // skips over dropped frames. Faults and history go by the sequence.
  const int64_t sequence = framesPolled_;
  const bool noValues = FaultHits(faults_.noValuesEvery, sequence);
  const bool oversize = FaultHits(faults_.oversizeEvery, sequence);
  const bool negative = FaultHits(faults_.negativeEvery, sequence);

  const size_t slot = static_cast<size_t>(sequence % static_cast<int64_t>(historyFrames_));
  // Sequences rise by one from 0, so the arrays grow a slot at a time up to historyFrames_; after
  // that the oldest slot is overwritten.
  if (history_.size() <= slot) {
    history_.resize(slot + 1);
    historyFirstSample_.resize((slot + 1) * positions);
    historyCounts_.resize((slot + 1) * positions);
  }
  history_[slot] = HistoryEntry{sequence, originNanos_ + runFrame * periodNanos_, now};

  // One spare element when there are no positions, so that counts is not null.
  frameCounts_.assign(std::max<size_t>(positions, 1), 0);
  frameValues_.clear();
  for (size_t p = 0; p < positions; ++p) {
    const PositionSpec& pos = m.positions[p];
    const int64_t before = SamplesInFrames(runFrame, pos.rate, m.blockCount);
    // Taking the difference of two running totals makes the block lengths add up exactly to the
    // total, however a single one is rounded.
    const int64_t samples = SamplesInFrames(runFrame + 1, pos.rate, m.blockCount) - before;
    const int64_t first = runFirstSample_[p] + before + ahead_[p];
    const int64_t channels = static_cast<int64_t>(pos.channels.size());
    int64_t emitted = samples;
    int32_t count = static_cast<int32_t>(samples * channels);
    // Missing values outrank a negative count, which outranks an oversized block; the last two
    // touch the first position only.
    if (noValues) {
      emitted = 0;  // counted, not brought: these samples are lost
    } else if (p == 0 && negative) {
      emitted = 0;
      count = -1;
    } else if (p == 0 && oversize) {
      // A block of 20 samples becomes 40 and the next one starts 20 later than it would have; a
      // block of 0 becomes 1, so the fault still shows.
      emitted = std::max<int64_t>(2 * samples, 1);
      count = static_cast<int32_t>(emitted * channels);
      ahead_[p] += emitted - samples;  // the block brought samples ahead of time: the next one follows them
    }
    for (int64_t s = 0; s < emitted; ++s) {
      for (int32_t entry : pos.channels) {
        frameValues_.push_back(SignalValue(m.entries[static_cast<size_t>(entry)].source, pos.rate, first + s));
      }
    }
    frameCounts_[p] = count;
    historyFirstSample_[slot * positions + p] = first;
    historyCounts_[slot * positions + p] = count;
  }
  if (frameValues_.capacity() == 0) frameValues_.reserve(1);  // a frame's values are never null
  ++framesPolled_;
  frame->counts = frameCounts_.data();
  frame->values = noValues ? nullptr : static_cast<const void*>(frameValues_.data());
}

bool SimulatedSystem::FrameInfo(int64_t sequence, KavrenSimFrameInfo* info) {
  // Only the newest history_.size() sequences are still in the ring: after 10 frames with room for
  // 4, these are 6 to 9, and 6 sits in slot 2.
  if (info == nullptr || !model_ || sequence < 0 || sequence >= framesPolled_ ||
      sequence < framesPolled_ - static_cast<int64_t>(history_.size())) {
    return false;
  }
  const size_t positions = model_->positions.size();
  const size_t slot = static_cast<size_t>(sequence % static_cast<int64_t>(historyFrames_));
  const HistoryEntry& h = history_[slot];
  // Copied out, so that later polls may overwrite the slot or move the arrays without touching
  // what the caller holds.
  infoFirstSample_.assign(historyFirstSample_.begin() + static_cast<std::ptrdiff_t>(slot * positions),
                          historyFirstSample_.begin() + static_cast<std::ptrdiff_t>((slot + 1) * positions));
  infoCounts_.assign(historyCounts_.begin() + static_cast<std::ptrdiff_t>(slot * positions),
                     historyCounts_.begin() + static_cast<std::ptrdiff_t>((slot + 1) * positions));
  info->sequence = h.sequence;
  info->readyNanos = h.readyNanos;
  info->polledNanos = h.polledNanos;
  info->positionCount = static_cast<int32_t>(positions);
  info->firstSample = infoFirstSample_.data();
  info->counts = infoCounts_.data();
  return true;
}

bool SimulatedSystem::Value(int32_t position, int32_t channel, int64_t sample, uint32_t* bits) const {
  return model_ && ValueOf(*model_, position, channel, sample, bits);
}

bool SimulatedSystem::ValueOf(const SystemModel& model, int32_t position, int32_t channel, int64_t sample,
                              uint32_t* bits) {
  // ChannelCount gives 0 for a position that does not exist, so the channel test also refuses bad
  // positions before they are used as an index. The sample need not have been handed out yet.
  if (bits == nullptr || sample < 0 || channel < 0 || channel >= model.ChannelCount(position)) {
    return false;
  }
  const PositionSpec& pos = model.positions[static_cast<size_t>(position)];
  const int32_t entry = pos.channels[static_cast<size_t>(channel)];
  *bits = SignalBits(model.entries[static_cast<size_t>(entry)].source, pos.rate, sample);
  return true;
}

int64_t SimulatedSystem::Overruns(int64_t now) {
  // Catches up first, so overruns are counted even when nobody has polled for a while.
  ResolveAutomaticSignal(now);
  Advance(now);
  return overruns_;
}

int32_t SimulatedSystem::PositionCount() const { return model_ ? static_cast<int32_t>(model_->positions.size()) : 0; }

int32_t SimulatedSystem::ChannelCount(int32_t position) const { return model_ ? model_->ChannelCount(position) : 0; }

bool SimulatedSystem::SampleRate(int32_t position, int64_t* num, int64_t* den) const {
  if (!model_ || position < 0 || static_cast<size_t>(position) >= model_->positions.size()) return false;
  const ExactRate rate = model_->positions[static_cast<size_t>(position)].rate;
  // Either pointer may be null when the caller wants just one half of the rate.
  if (num != nullptr) *num = rate.num;
  if (den != nullptr) *den = rate.den;
  return true;
}

void SimulatedSystem::SetClockPpm(double ppm) {
  // Only stored here; the running period does not change. NaN and infinities become 0 instead of
  // being clamped, since a NaN would pass through min and max unpredictably.
  clockPpm_ = std::isfinite(ppm) ? std::max(-kMaxClockPpm, std::min(kMaxClockPpm, ppm)) : 0.0;
}

// The text belongs to the model, so it outlives Close and, since one earlier model is kept, the
// next Initialize too.
const char* SimulatedSystem::PresetName() const { return model_ ? model_->presetName.c_str() : ""; }

}  // namespace kavrensim
