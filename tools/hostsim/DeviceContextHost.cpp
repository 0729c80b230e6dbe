/*
 * Plays the host towards one device: answers parameter and command reads from a fixed behaviour
 * and turns each written frame into an event. WriteFrame stamps and copies the frame, and Record
 * queues it in the same list as the host's own events, which TakeEvents empties in order. Writes
 * may come from several threads, so counts are atomic and each list has its mutex. A null result
 * means success; failures are issued by the ledger.
 */
#include "tools/hostsim/DeviceContextHost.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "tools/hostsim/PollObserver.h"

namespace hostsim {

DeviceContextHost::DeviceContextHost(int32_t position, ContextBehaviour behaviour, HostResultLedger& ledger,
                                     HostWriteState& writeState)
    : position_(position), behaviour_(behaviour), ledger_(ledger), writeState_(writeState) {}

void DeviceContextHost::ReadParameter(MocapDigitalDevice::IHostResult** result,
                                      MocapDigitalDevice::IParameterValue* value, const char* name,
                                      const char* secondName) {
  // A string cannot be built from a null pointer; the placeholder is logged and then refused as an
  // unknown parameter.
  const std::string parameter = name != nullptr ? name : "(null)";
  {
    std::lock_guard<std::mutex> lock(readsLock_);
    parameterReads_.push_back(parameter);
  }
  const bool* setting = nullptr;
  if (parameter == "StartTrigger") setting = &behaviour_.triggers.startTrigger;
  else if (parameter == "StopTrigger") setting = &behaviour_.triggers.stopTrigger;
  else if (parameter == "TriggerOutputs") setting = &behaviour_.triggers.triggerOutputs;

  std::string failure;
  // Only the first reason that applies is reported, and the general refusal goes before the
  // others.
  if (behaviour_.failEveryCall) failure = "host refuses ReadParameter";
  else if (setting == nullptr) failure = "no parameter " + parameter;
  else if (value == nullptr || value->kind != 1) failure = parameter + " is a bool parameter";

  // The cast rests on the check for kind 1 above; after a failure the caller's value stays
  // untouched.
  if (failure.empty()) static_cast<MocapDigitalDevice::IParameterValueBool*>(value)->value = *setting;
  if (result != nullptr) *result = failure.empty() ? nullptr : ledger_.Issue(failure);
}

void DeviceContextHost::ReadCommands(MocapDigitalDevice::IHostResult** result, int32_t* cursor, int64_t* entries,
                                     int32_t* changed) {
  if (behaviour_.failEveryCall) {
    if (result != nullptr) *result = ledger_.Issue("host refuses ReadCommands");
    return;
  }
  // No command has been given since the last read.
  for (uint32_t i = 0; entries != nullptr && i < behaviour_.commandCount; ++i) entries[i] = 0;
  if (changed != nullptr) *changed = 0;
  (void)cursor;
  if (result != nullptr) *result = nullptr;
}

void DeviceContextHost::WriteFrame(MocapDigitalDevice::IHostResult** result, int32_t sessionId, int64_t firstSample,
                                   int32_t samplesPerChannel, const int32_t* outputIndices, int32_t outputCount,
                                   const void* values, int32_t valueCount) {
  WrittenFrame frame;
  // Taken before anything else, so that the copying and locking below do not count towards the
  // plug-in's delivery time.
  frame.writeNanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  frame.latestPollNanos = PollObserver::LatestFramePollNanos();
  // The exchange hands back the old flag: true means another write to this device had not
  // finished.
  frame.overlapped = writing_.exchange(true);
  frame.afterShutdown = writeState_.shutdownReturned.load();
  if (frame.afterShutdown) writeState_.writesAfterShutdown.fetch_add(1);
  const int inProgress = writeState_.writesInProgress.fetch_add(1) + 1;
  int highest = writeState_.maxWritesInProgress.load();
  // A failed exchange reloads highest, so the loop ends once this thread stored its number or
  // another stored one at least as high.
  while (inProgress > highest && !writeState_.maxWritesInProgress.compare_exchange_weak(highest, inProgress)) {
  }

  frame.ordinal = framesWritten_.fetch_add(1);
  frame.sessionId = sessionId;
  frame.firstSample = firstSample;
  frame.samplesPerChannel = samplesPerChannel;
  frame.valueCount = valueCount;
  if (outputIndices != nullptr && outputCount > 0)
    frame.outputIndices.assign(outputIndices, outputIndices + outputCount);
  if (valueCount > 0) {
    if (values == nullptr) {
      frame.valuesMissing = true;
    } else {
      // The frame keeps its own copy, four bytes for each value, because it is checked after this
      // call has returned.
      frame.bits.resize(static_cast<size_t>(valueCount));
      std::memcpy(frame.bits.data(), values, frame.bits.size() * sizeof(uint32_t));
    }
  }
  // Decided while the frame is still whole, as Record takes it by move. A write that is then
  // failed has been recorded all the same.
  const WriteFaultDecision fault = DecideWriteFault(behaviour_.writeFaults, position_, frame.ordinal);
  Record(std::move(frame));

  // Sleeps with writing_ and writesInProgress still set, so a write arriving meanwhile is seen as
  // overlapping.
  if (fault.sleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault.sleepMs));
  const bool fail = fault.fail || behaviour_.failEveryCall;
  if (fail) {
    failedWrites_.fetch_add(1);
    failedWriteSamples_.fetch_add(samplesPerChannel);
  }
  if (result != nullptr) *result = fail ? ledger_.Issue("host refuses WriteFrame") : nullptr;

  writeState_.writesInProgress.fetch_sub(1);
  writing_.store(false);
}

void DeviceContextHost::Record(DeviceEvent event) {
  std::lock_guard<std::mutex> lock(eventsLock_);
  events_.push_back(std::move(event));
}

std::vector<DeviceEvent> DeviceContextHost::TakeEvents() {
  std::vector<DeviceEvent> taken;
  std::lock_guard<std::mutex> lock(eventsLock_);
  // The swap leaves an empty list behind, so each event is handed out once.
  taken.swap(events_);
  return taken;
}

std::vector<std::string> DeviceContextHost::ParameterReads() const {
  std::lock_guard<std::mutex> lock(readsLock_);
  return parameterReads_;
}

}  // namespace hostsim
