#include "device/vDevice.h"

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include <boost/smart_ptr/shared_ptr.hpp>

#include "device/NumericRules.h"
#include "host/HostLog.h"

using namespace MocapDigitalDevice;

namespace {
// "Kavren: device <name>: <text>" at level 3.
void LogDeviceError(IHostServices* host, const std::string& name, const char* format, va_list arguments) noexcept {
  char detail[256];
  std::vsnprintf(detail, sizeof detail, format, arguments);
  HostLog::Format(host, HostLog::kError, "Kavren: device %s: %s", name.c_str(), detail);
}

// The start trigger as the host expects it declared.
constexpr int32_t kStartTriggerType = 1;
constexpr bool kStartTriggerActive = true;

int64_t FramePeriodNanos(int32_t samplesPerChannel, double sampleRate) {
  const double nanos = static_cast<double>(samplesPerChannel) / sampleRate * 1e9;
  return std::isfinite(nanos) && nanos > 0 && nanos < 1e15 ? static_cast<int64_t>(nanos) : 0;
}

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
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
      name(std::move(name)),
      framePeriodNanos(FramePeriodNanos(samplesPerChannel, sampleRate)) {
  // Allocated last, as nothing else can fail after it.
  buffer = FrameBuffer::Allocate(valueCount);
}

vDevice::~vDevice() {
  // Deliveries are joined before a device is released; this covers a device
  // destroyed before that, and skips the delivery, if any, that destroys it.
  handOff.JoinDeliveries();
  // The buffer goes first, then the hand-off slot, then the index list.
  boost::atomic_store(&buffer, boost::shared_ptr<FrameBuffer>());
}

void vDevice::ReportFault(DeviceFault fault, const char* format, ...) noexcept {
  if (!faults.First(fault)) return;
  va_list arguments;
  va_start(arguments, format);
  LogDeviceError(host, name, format, arguments);
  va_end(arguments);
}

void vDevice::DropFrame(DeviceFault fault, int32_t samples, const char* format, ...) noexcept {
  const int64_t frames = framesDropped.fetch_add(1) + 1;
  const int64_t dropped = samplesDropped.fetch_add(samples) + samples;
  sampleClock.Skip(samples);
  if (faults.First(fault)) {
    va_list arguments;
    va_start(arguments, format);
    LogDeviceError(host, name, format, arguments);
    va_end(arguments);
  }
  const int64_t now = NowNanos();
  if (!dropTotals.Started()) {
    dropTotals.Due(now);  // the totals come after the first line, not with it
  } else if (dropTotals.Due(now)) {
    HostLog::Format(host, HostLog::kError, "Kavren: device %s: %lld frames (%lld samples per channel) dropped so far",
                    name.c_str(), static_cast<long long>(frames), static_cast<long long>(dropped));
  }
}

void vDevice::SlotWaited(int64_t nanos) noexcept {
  if (framePeriodNanos <= 0 || nanos <= framePeriodNanos) return;
  ++longWaits;
  if (nanos > longestWaitNanos) longestWaitNanos = nanos;
  const bool first = !slowHost.Started();
  if (!slowHost.Due(NowNanos())) return;
  if (first) {
    HostLog::Format(host, HostLog::kError,
                    "Kavren: device %s: the host's WriteFrame held the next frame back for %.1f ms, longer than a "
                    "frame (%.1f ms); frames wait in the sensor system meanwhile",
                    name.c_str(), static_cast<double>(nanos) / 1e6, static_cast<double>(framePeriodNanos) / 1e6);
  } else {
    HostLog::Format(host, HostLog::kError,
                    "Kavren: device %s: the host's WriteFrame held frames back %lld more times since, the longest "
                    "for %.1f ms",
                    name.c_str(), static_cast<long long>(longWaits), static_cast<double>(longestWaitNanos) / 1e6);
  }
  longWaits = 0;
  longestWaitNanos = 0;
}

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
    ReportFault(DeviceFault::kSamplePeriod,
                "no sample period for a tick rate of %u and a sample rate of %f Hz; declaring 0",
                static_cast<unsigned>(tickRate), sampleRate);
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
    ReportFault(DeviceFault::kBufferAllocation, "no buffer for %d values; keeping the previous one",
                static_cast<int>(count));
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
    sampleClock.Restart();
  });
}

void vDevice::SoftwareStart() {
  GuardedCall(host, "SoftwareStart", [&] {
    HostLog::Trace(host, "Software Start Trigger Called");
    sampleClock.Restart();
  });
}

// Frames keep flowing after a session closes; nothing to change.
void vDevice::CloseSession() {}

void vDevice::QueryStatus(int32_t* statusOut, bool* declareRequestedOut) {
  if (statusOut != nullptr) *statusOut = status.load();
  if (declareRequestedOut != nullptr) *declareRequestedOut = declareRequested.load();
}

void vDevice::DeliveryMain(void* argument) noexcept { static_cast<vDevice*>(argument)->DeliverFrame(); }

void vDevice::DeliverFrame() noexcept {
  const FrameHandOff::Frame& frame = handOff.InFlight();
  const SampleClock::Reading began = sampleClock.Read();
  IDeviceContext* ctx = context.load();
  if (ctx != nullptr) {
    IHostResult* result = nullptr;
    try {
      ctx->WriteFrame(&result, sessionId.load(), began.Index(), frame.samplesPerChannel, outputIndices.data(),
                      outputCount, frame.buffer ? frame.buffer->Values() : nullptr, frame.valueCount);
      ReleaseResult(result);
    } catch (...) {
      ReportFault(DeviceFault::kWriteFrameThrew, "the host's WriteFrame threw; the frame counts as delivered");
    }
  }
  // A failed write counts as delivered; a restart during the write wins.
  sampleClock.Advance(began, frame.samplesPerChannel);
  // Set only by a Shutdown that ran inside this write; taken before the slot
  // is freed, as the next delivery may begin then. The device then goes as
  // this call ends, after its last use.
  const boost::shared_ptr<vDevice> last = std::move(releaseAfterDelivery);
  handOff.Delivered();
}
