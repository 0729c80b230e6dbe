/*
 * Plays the host's side of one device's context. Each WriteFrame is checked for overlap, index,
 * outputs and block, then may be delayed or refused at random. Faults go to the shared record
 * under the device's name and never stop the write, so one bad frame can add several.
 */
#include "tests/stress/CheckingContext.h"

#include <chrono>
#include <thread>
#include <utility>

using namespace ViconDigitalDevice;

CheckingContext::CheckingContext(std::string name, int32_t outputCount, std::unique_ptr<BlockOracle> oracle,
                                 FaultRecord& faults, fakes::ResultPool& pool, const std::atomic<bool>& shutDown,
                                 HostBehaviour behaviour, uint32_t seed)
    : name(std::move(name)),
      outputCount(outputCount),
      faults(faults),
      pool(pool),
      shutDown(shutDown),
      behaviour(behaviour),
      oracle(std::move(oracle)),
      random(seed) {}

IHostResult* CheckingContext::MaybeFail(bool fail, const char* what) {
  return fail ? pool.Make(std::string(what) + " refused") : nullptr;
}

void CheckingContext::ReadParameter(IHostResult** result, IParameterValue*, const char*, const char*) {
  *result = MaybeFail(behaviour.resultsEverywhere, "ReadParameter");
}

// The count before the increment decides the answer: reads 0, 2, 4 report no change, reads 1, 3, 5
// report one.
void CheckingContext::ReadCommands(IHostResult** result, int32_t* cursor, int64_t* entries, int32_t* changed) {
  entries[0] = 0;
  *changed = static_cast<int32_t>(commandReads.fetch_add(1) % 2);
  *cursor += 1;
  *result = MaybeFail(behaviour.resultsEverywhere, "ReadCommands");
}

void CheckingContext::WriteFrame(IHostResult** result, int32_t, int64_t firstSample, int32_t samplesPerChannel,
                                 const int32_t* outputIndices, int32_t writtenOutputCount, const void* values,
                                 int32_t valueCount) {
  if (shutDown.load()) faults.Add(name + ": WriteFrame after Shutdown had returned");
  // Counted before the mutex is taken, so an overlapping write is noticed even if it then has to
  // wait for the lock.
  if (writesInProgress.fetch_add(1) != 0) faults.Add(name + ": two WriteFrame calls at once");

  std::unique_lock<std::mutex> lock(writeMutex);
  const std::string indexFault = indices.WriteBegins(firstSample, samplesPerChannel);
  if (!indexFault.empty()) faults.Add(name + ": " + indexFault);
  if (writtenOutputCount != outputCount) faults.Add(name + ": a frame names the wrong number of outputs");
  for (int32_t i = 0; i < writtenOutputCount && i < outputCount; ++i) {
    if (outputIndices[i] != i) faults.Add(name + ": a frame names its outputs out of order");
  }
  if (valueCount > 0 && values == nullptr) faults.Add(name + ": a frame counts values but has none");
  const std::string blockFault =
      oracle->Check(WrittenBlock{samplesPerChannel, static_cast<const uint32_t*>(values), valueCount});
  if (!blockFault.empty()) faults.Add(name + ": " + blockFault);

  // Draws lie in [0, 1), so a chance of 0.0 never triggers. A slowWriteChance above zero needs
  // maxSlowWriteMs of at least 1, or the range below is invalid.
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  const bool slow = chance(random) < behaviour.slowWriteChance;
  const int slowMs = slow ? std::uniform_int_distribution<int>(1, behaviour.maxSlowWriteMs)(random) : 0;
  const bool fail = chance(random) < behaviour.failedWriteChance;
  // The sleep runs unlocked, so an overlapping write can be checked meanwhile instead of queueing
  // behind it.
  lock.unlock();

  if (slowMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));
  *result = MaybeFail(fail, "WriteFrame");

  lock.lock();
  indices.WriteEnds();
  lock.unlock();
  framesWritten.fetch_add(1);
  writesInProgress.fetch_sub(1);
}
