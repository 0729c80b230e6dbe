#include "device/vDevice.h"

#include <utility>

#include <boost/smart_ptr/shared_ptr.hpp>

#include "device/NumericRules.h"
#include "host/HostLog.h"

using namespace ViconDigitalDevice;

namespace {
// The start trigger as the host expects it declared.
constexpr int32_t kStartTriggerType = 1;
constexpr bool kStartTriggerActive = true;
}  // namespace

vDevice::vDevice(IHostServices* host, double sampleRate, int32_t samplesPerChannel,
                 int32_t valueCount, int32_t outputCount, const std::vector<int32_t>& outputIndices,
                 int32_t cataloguePosition, std::string name)
    : samplesPerChannel(samplesPerChannel),
      valueCount(valueCount),
      outputCount(outputCount),
      outputIndices(outputIndices),
      host(host),
      sampleRate(sampleRate),
      cataloguePosition(cataloguePosition),
      name(std::move(name)) {
  // Allocated last, as nothing else can fail after it.
  buffer = FrameBuffer::Allocate(valueCount);
}

vDevice::~vDevice() {
  // The acquisition thread joins every delivery before it lets go of a
  // device; this only covers a device destroyed without ever streaming.
  if (deliveryThread.joinable()) deliveryThread.join();
  // The buffer goes first, then the hand-off slot, then the index list.
  boost::atomic_store(&buffer, boost::shared_ptr<FrameBuffer>());
  inFlight.reset();
}

void vDevice::Log(const std::string& text) const { HostLog::Write(host, text, HostLog::kError); }

void vDevice::Attach(IDeviceContext* newContext) {
  GuardedCall(host, "Attach", [&] {
    context.store(newContext);
    declareRequested.store(true);
    if (newContext != nullptr) newContext->NotifyStatusChanged();
  });
}

void vDevice::ProcessCommands() {
  GuardedCall(host, "ProcessCommands", [&] {
    IDeviceContext* ctx = context.load();
    if (ctx == nullptr) return;  // not attached: there are no commands to read
    const uint32_t n = ctx->CommandCount();
    std::vector<int64_t> entries(n, 0);
    int32_t changed = 0;
    int32_t cursor = commandCursor.load();
    IHostResult* result = nullptr;
    ctx->ReadCommands(&result, &cursor, entries.data(), &changed);
    commandCursor.store(cursor);
    ReleaseResult(result);
    if (changed != 0 && n >= 1 && entries[0] == 0) {
      declareRequested.store(true);
      ctx->NotifyStatusChanged();
    }
  });
}

bool vDevice::DeclareSession(int32_t sessionValue, ISessionDeclaration* declaration) {
  GuardedCall(host, "DeclareSession", [&] { DoDeclareSession(sessionValue, declaration); });
  return true;
}

void vDevice::DoDeclareSession(int32_t sessionValue, ISessionDeclaration* declaration) {
  HostLog::Trace(host, "Top of Declare Session");
  sessionId.store(sessionValue);
  declareRequested.store(false);
  status.store(kStatusNotReady);

  IHostResult* result = nullptr;
  const uint32_t tickRate = host->TickRate();
  const boost::optional<int64_t> period = SamplePeriod(tickRate, sampleRate);
  if (!period) {
    ReportFault(DeviceFault::kSamplePeriod, [&] {
      return "no sample period for a tick rate of " + std::to_string(tickRate) + " and a sample rate of " +
             std::to_string(sampleRate) + " Hz; declaring 0";
    });
  }
  const int32_t count = valueCount.load();
  if (declaration != nullptr) {
    declaration->SetSamplePeriod(&result, period.value_or(0));
    ReleaseResult(std::exchange(result, nullptr));
    declaration->SetValueCount(&result, count);
    ReleaseResult(std::exchange(result, nullptr));
    declaration->SetSessionFlag(false);
  }

  try {
    boost::atomic_store(&buffer, FrameBuffer::Allocate(count));
  } catch (const std::bad_alloc&) {
    // The old buffer stays; frames that do not fit it grow it when they come.
    ReportFault(DeviceFault::kBufferAllocation,
                [&] { return "no buffer for " + std::to_string(count) + " values; keeping the previous one"; });
  }

  const int32_t startValue = host->StartValue();
  reconfigureRequested.store(true);

  IDeviceContext* ctx = context.load();
  if (ctx != nullptr && ctx->CommandCount() != 0) {
    IParameterValueBool startTrigger;
    ctx->ReadParameter(&result, &startTrigger, "StartTrigger", "");
    ReleaseResult(std::exchange(result, nullptr));
    if (startTrigger.value && declaration != nullptr) {
      declaration->DeclareTrigger(&result, "Start", kStartTriggerType, startValue, 0, 0, kStartTriggerActive);
      ReleaseResult(std::exchange(result, nullptr));
    }
  }
  HostLog::Trace(host, "End of Declare Session");
}

void vDevice::OpenSession() {
  GuardedCall(host, "OpenSession", [&] {
    HostLog::Trace(host, "Session Opened");
    RestartSampleCount();
  });
}

void vDevice::SoftwareStart() {
  GuardedCall(host, "SoftwareStart", [&] {
    HostLog::Trace(host, "Software Start Trigger Called");
    RestartSampleCount();
  });
}

void vDevice::RestartSampleCount() {
  restarts.fetch_add(1);
  samplesDelivered.store(0);
}

// Frames keep flowing after a session closes; nothing to change.
void vDevice::CloseSession() {}

void vDevice::QueryStatus(int32_t* statusOut, bool* declareRequestedOut) {
  if (statusOut != nullptr) *statusOut = status.load();
  if (declareRequestedOut != nullptr) *declareRequestedOut = declareRequested.load();
}

void vDevice::DeliverFrame() {
  const int64_t firstSample = samplesDelivered.load();
  const uint32_t restartsBefore = restarts.load();
  IDeviceContext* ctx = context.load();
  if (ctx != nullptr) {
    IHostResult* result = nullptr;
    try {
      ctx->WriteFrame(&result, sessionId.load(), firstSample, samplesPerChannel, outputIndices.data(),
                      outputCount, inFlight ? inFlight->Values() : nullptr, valueCount.load());
      ReleaseResult(result);
    } catch (...) {
      ReportFault(DeviceFault::kWriteFrameThrew,
                  [] { return std::string("the host's WriteFrame threw; the frame counts as delivered"); });
    }
  }
  // A restart by OpenSession or SoftwareStart while the frame was in flight
  // wins: the next frame starts at 0 and this one does not count, unless it
  // began at 0 itself; then it is the new count's first frame, and the host
  // never sees two frames that both claim sample 0.
  if (restarts.load() == restartsBefore || firstSample == 0) {
    int64_t expected = firstSample;
    samplesDelivered.compare_exchange_strong(expected, firstSample + samplesPerChannel);
  }
  inFlight.reset();
  handOff.Notify();
}
