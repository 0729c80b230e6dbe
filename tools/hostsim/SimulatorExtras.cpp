/*
 * Finds the simulator's control functions in an interop library that is already in the process and
 * forwards calls to them, one at a time, under a single lock. Find gives either an object with
 * every function resolved or none at all. Release clears the pointers and lets the library go;
 * later calls then return an empty answer, such as 0 or nullopt, instead of jumping into code that
 * may be unloaded. Figures needed afterwards must be read before it.
 */
#include "tools/hostsim/SimulatorExtras.h"

namespace hostsim {

// Needs only the version function, so it can name a simulator that Find would reject for lacking
// another one. The text is copied into a string while the library is still held.
std::optional<std::string> LoadedSimulatorVersion() {
  LoadedLibrary interop = LoadedLibrary::FindAlreadyLoaded(InteropLibraryFileName());
  if (!interop.IsOpen()) return std::nullopt;
  const auto version = reinterpret_cast<decltype(&kavrensim_version)>(interop.Symbol("kavrensim_version"));
  if (version == nullptr) return std::nullopt;
  return std::string(version());
}

std::unique_ptr<SimulatorExtras> SimulatorExtras::Find() {
  LoadedLibrary interop = LoadedLibrary::FindAlreadyLoaded(InteropLibraryFileName());
  if (!interop.IsOpen()) return nullptr;
  // The constructor is private, so std::make_unique can't be used here.
  std::unique_ptr<SimulatorExtras> extras(new SimulatorExtras());
  // decltype takes the signature from the simulator's header without linking to the function, so a
  // changed declaration carries over to the pointer type.
  extras->frameInfo_ = reinterpret_cast<decltype(&kavrensim_frameInfo)>(interop.Symbol("kavrensim_frameInfo"));
  extras->value_ = reinterpret_cast<decltype(&kavrensim_value)>(interop.Symbol("kavrensim_value"));
  extras->framesPolled_ = reinterpret_cast<decltype(&kavrensim_framesPolled)>(interop.Symbol("kavrensim_framesPolled"));
  extras->overruns_ = reinterpret_cast<decltype(&kavrensim_overruns)>(interop.Symbol("kavrensim_overruns"));
  extras->presetName_ = reinterpret_cast<decltype(&kavrensim_presetName)>(interop.Symbol("kavrensim_presetName"));
  extras->startSignal_ = reinterpret_cast<decltype(&kavrensim_startSignal)>(interop.Symbol("kavrensim_startSignal"));
  extras->faultName_ = reinterpret_cast<decltype(&kavrensim_faultName)>(interop.Symbol("kavrensim_faultName"));
  extras->framesDiscarded_ =
      reinterpret_cast<decltype(&kavrensim_framesDiscarded)>(interop.Symbol("kavrensim_framesDiscarded"));
  extras->framesDiscardedUntaken_ =
      reinterpret_cast<decltype(&kavrensim_framesDiscardedUntaken)>(interop.Symbol("kavrensim_framesDiscardedUntaken"));
  extras->runStops_ = reinterpret_cast<decltype(&kavrensim_runStops)>(interop.Symbol("kavrensim_runStops"));
  extras->endProduction_ =
      reinterpret_cast<decltype(&kavrensim_endProduction)>(interop.Symbol("kavrensim_endProduction"));
  extras->queueState_ = reinterpret_cast<decltype(&kavrensim_queueState)>(interop.Symbol("kavrensim_queueState"));
  extras->sampleRate_ = reinterpret_cast<decltype(&kavrensim_sampleRate)>(interop.Symbol("kavrensim_sampleRate"));
  // One missing symbol rejects the whole library. A new function needs its member, its lookup, a
  // test here and a reset in Release.
  if (extras->frameInfo_ == nullptr || extras->value_ == nullptr || extras->framesPolled_ == nullptr ||
      extras->overruns_ == nullptr || extras->presetName_ == nullptr || extras->startSignal_ == nullptr ||
      extras->faultName_ == nullptr || extras->framesDiscarded_ == nullptr ||
      extras->framesDiscardedUntaken_ == nullptr || extras->runStops_ == nullptr || extras->endProduction_ == nullptr ||
      extras->queueState_ == nullptr || extras->sampleRate_ == nullptr) {
    return nullptr;
  }
  // The pointers are valid only while the library stays loaded, so the handle moves into the
  // object that uses them.
  extras->interop_ = std::move(interop);
  return extras;
}

std::optional<SourceFrame> SimulatorExtras::Frame(int64_t sequence) {
  std::lock_guard<std::mutex> lock(extrasLock_);
  // The arrays that `info` points to last only until the next call into the library, so they are
  // copied into the frame before the lock is released.
  KavrenSimFrameInfo info{};
  if (frameInfo_ == nullptr || !frameInfo_(sequence, &info)) return std::nullopt;
  SourceFrame frame;
  frame.sequence = info.sequence;
  frame.readyNanos = info.readyNanos;
  frame.polledNanos = info.polledNanos;
  // With no positions the pointers aren't read and both vectors stay empty.
  if (info.positionCount > 0) {
    frame.firstSample.assign(info.firstSample, info.firstSample + info.positionCount);
    frame.counts.assign(info.counts, info.counts + info.positionCount);
  }
  return frame;
}

std::optional<uint32_t> SimulatorExtras::ValueBits(int32_t position, int32_t channel, int64_t sample) {
  std::lock_guard<std::mutex> lock(extrasLock_);
  uint32_t bits = 0;
  // The return value tells a missing sample from one whose bits are all 0.
  if (value_ == nullptr || !value_(position, channel, sample, &bits)) return std::nullopt;
  return bits;
}

int64_t SimulatorExtras::FramesPolled() {
  std::lock_guard<std::mutex> lock(extrasLock_);
  // 0 can mean that nothing was polled or that Release has run.
  return framesPolled_ != nullptr ? framesPolled_() : 0;
}

int64_t SimulatorExtras::Overruns() {
  std::lock_guard<std::mutex> lock(extrasLock_);
  return overruns_ != nullptr ? overruns_() : 0;
}

std::string SimulatorExtras::PresetName() {
  std::lock_guard<std::mutex> lock(extrasLock_);
  // The name is copied into the returned string before the lock is released; a null name becomes
  // "".
  const char* name = presetName_ != nullptr ? presetName_() : nullptr;
  return name != nullptr ? name : "";
}

std::string SimulatorExtras::FaultName() {
  std::lock_guard<std::mutex> lock(extrasLock_);
  const char* name = faultName_ != nullptr ? faultName_() : nullptr;
  return name != nullptr ? name : "";
}

int64_t SimulatorExtras::FramesDiscarded() {
  std::lock_guard<std::mutex> lock(extrasLock_);
  return framesDiscarded_ != nullptr ? framesDiscarded_() : 0;
}

int64_t SimulatorExtras::FramesDiscardedUntaken() {
  std::lock_guard<std::mutex> lock(extrasLock_);
  return framesDiscardedUntaken_ != nullptr ? framesDiscardedUntaken_() : 0;
}

int64_t SimulatorExtras::RunStops() {
  std::lock_guard<std::mutex> lock(extrasLock_);
  return runStops_ != nullptr ? runStops_() : 0;
}

void SimulatorExtras::EndProduction() {
  std::lock_guard<std::mutex> lock(extrasLock_);
  if (endProduction_ != nullptr) endProduction_();
}

std::optional<double> SimulatorExtras::NominalRate(int32_t position) {
  std::lock_guard<std::mutex> lock(extrasLock_);
  int64_t num = 0, den = 0;
  // Both parts must be positive, which rules out a division by zero and a rate of 0. A position
  // counted as 30000/1001 gives about 29.97.
  if (sampleRate_ == nullptr || !sampleRate_(position, &num, &den) || num <= 0 || den <= 0) return std::nullopt;
  return static_cast<double>(num) / static_cast<double>(den);
}

SimulatorExtras::QueueState SimulatorExtras::Queue() {
  std::lock_guard<std::mutex> lock(extrasLock_);
  QueueState state;
  // One call fills both figures, so they describe the same moment; two calls could have a poll
  // between them. After Release both stay 0.
  if (queueState_ != nullptr) queueState_(&state.framesWaiting, &state.pollCalls);
  return state;
}

void SimulatorExtras::SendStartSignal() {
  std::lock_guard<std::mutex> lock(extrasLock_);
  if (startSignal_ != nullptr) startSignal_();
}

void SimulatorExtras::Release() {
  // Waits for a call in progress, so the library isn't closed under it. The pointers are cleared
  // before the close, and no other thread can use one in between.
  std::lock_guard<std::mutex> lock(extrasLock_);
  startSignal_ = nullptr;
  frameInfo_ = nullptr;
  value_ = nullptr;
  framesPolled_ = nullptr;
  overruns_ = nullptr;
  presetName_ = nullptr;
  faultName_ = nullptr;
  framesDiscarded_ = nullptr;
  framesDiscardedUntaken_ = nullptr;
  runStops_ = nullptr;
  endProduction_ = nullptr;
  queueState_ = nullptr;
  sampleRate_ = nullptr;
  interop_.Close();
}

}  // namespace hostsim
