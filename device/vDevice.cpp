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
// "Kavren: device <name>: <text>" at `level`.
void LogDeviceLine(IHostServices* host, int32_t level, const std::string& name, const char* format,
                   va_list arguments) noexcept {
  char detail[256];
  std::vsnprintf(detail, sizeof detail, format, arguments);
  HostLog::Format(host, level, "Kavren: device %s: %s", name.c_str(), detail);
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
      framePeriodNanos(FramePeriodNanos(samplesPerChannel, sampleRate)),
      realTime(sampleRate, samplesPerChannel) {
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
  LogDeviceLine(LogHost(), HostLog::kError, name, format, arguments);
  va_end(arguments);
}

void vDevice::NoteOnce(DeviceFault fault, const char* format, ...) noexcept {
  if (!faults.First(fault)) return;
  va_list arguments;
  va_start(arguments, format);
  LogDeviceLine(LogHost(), HostLog::kInfo, name, format, arguments);
  va_end(arguments);
}

void vDevice::DropFrame(DeviceFault fault, int32_t samples, const char* format, ...) noexcept {
  const int64_t frames = framesDropped.fetch_add(1) + 1;
  const int64_t dropped = samplesDropped.fetch_add(samples) + samples;
  sampleClock.Skip(samples);
  if (faults.First(fault)) {
    va_list arguments;
    va_start(arguments, format);
    LogDeviceLine(LogHost(), HostLog::kError, name, format, arguments);
    va_end(arguments);
  }
  const int64_t now = NowNanos();
  if (!dropTotals.Started()) {
    dropTotals.Due(now);  // the totals come after the first line, not with it
  } else if (dropTotals.Due(now)) {
    HostLog::Format(LogHost(), HostLog::kError, "Kavren: device %s: %lld frames (%lld samples per channel) dropped so far",
                    name.c_str(), static_cast<long long>(frames), static_cast<long long>(dropped));
  }
}

void vDevice::SlotWaited(int64_t nanos, int64_t writeNanos) noexcept {
  if (framePeriodNanos <= 0 || nanos <= framePeriodNanos) return;
  ++longWaits;
  if (nanos > longestWaitNanos) longestWaitNanos = nanos;
  const bool first = !slowHost.Started();
  if (!slowHost.Due(NowNanos())) return;
  // Information, not an error: nothing is lost by the wait itself (a lag
  // that grows is the real-time check's to report). The wait began with the
  // previous frame's delivery: its thread's start
  // and scheduling, then the host's WriteFrame. The line names what took
  // the time, so that a slow thread start does not read as the host's.
  const double waitMs = static_cast<double>(nanos) / 1e6;
  const double writeMs = static_cast<double>(writeNanos) / 1e6;
  const double frameMs = static_cast<double>(framePeriodNanos) / 1e6;
  const char* const culprit = writeMs * 2 >= waitMs ? "the host's WriteFrame" : "the plug-in's own delivery";
  if (first) {
    HostLog::Format(LogHost(), HostLog::kInfo,
                    "Kavren: device %s: %s held the next frame back for %.1f ms, longer than a frame (%.1f ms; "
                    "WriteFrame took %.1f ms); frames wait in the sensor system meanwhile",
                    name.c_str(), culprit, waitMs, frameMs, writeMs);
  } else {
    HostLog::Format(LogHost(), HostLog::kInfo,
                    "Kavren: device %s: frames were held back %lld more times since, the longest for %.1f ms (the "
                    "last by %s; WriteFrame took %.1f ms)",
                    name.c_str(), static_cast<long long>(longWaits), static_cast<double>(longestWaitNanos) / 1e6,
                    culprit, writeMs);
  }
  longWaits = 0;
  longestWaitNanos = 0;
}

void vDevice::FrameReached(int64_t nowNanos, int64_t samples) noexcept {
  // Not restarted with the index: the host's timeline begins again there,
  // but the sensors' stream of samples, which this counts, goes on.
  const bool fellBehind = realTime.FrameArrived(nowNanos, samples);
  if (!realTime.Behind() || !lagReports.Due(nowNanos)) return;
  const int64_t lag = realTime.TakeLargestLag();
  const double lagMs = static_cast<double>(lag) / realTime.SampleRate() * 1e3;
  if (fellBehind) {
    HostLog::Format(LogHost(), HostLog::kError,
                    "Kavren: device %s is behind real time by %.1f ms (%lld samples per channel wait in the sensor "
                    "system): the host or this machine is not keeping up",
                    name.c_str(), lagMs, static_cast<long long>(lag));
  } else {
    HostLog::Format(LogHost(), HostLog::kError,
                    "Kavren: device %s is still behind real time, by up to %.1f ms since the last report",
                    name.c_str(), lagMs);
  }
}

void vDevice::NothingWaiting(int64_t nowNanos) noexcept {
  const RealTimeCheck::AtEmptyPoll found = realTime.QueueEmpty(nowNanos);
  if (found.caughtUp) {
    HostLog::Format(LogHost(), HostLog::kInfo, "Kavren: device %s caught up with real time", name.c_str());
  }
  if (found.newlyMissing <= 0) return;
  const int64_t total = realTime.Missing();
  neverReached.store(total);
  if (!lossReports.Due(nowNanos)) return;
  const double ms = static_cast<double>(total) / realTime.SampleRate() * 1e3;
  HostLog::Format(LogHost(), HostLog::kError,
                  "Kavren: device %s: %lld samples per channel (%.1f ms) never reached the plug-in, lost in the "
                  "sensor system before it was polled; every later sample of the device sits that much early in "
                  "the host's timeline (or the sensor system's clock runs slow)",
                  name.c_str(), static_cast<long long>(total), ms);
}

void vDevice::Attach(IDeviceContext* newContext) {
  GuardedCall(host, "Attach", [&] {
    context.store(newContext);
    // No call of ours reaches the old context once this returns: the calls
    // other threads have under way on it are waited for (see ContextCalls).
    contextCalls.WaitForOtherThreads();
    declareRequested.store(true);
    if (newContext != nullptr) newContext->NotifyStatusChanged();
  });
}

void vDevice::ProcessCommands() {
  GuardedCall(host, "ProcessCommands", [&] {
    const ContextCalls::Call call(contextCalls, context);
    IDeviceContext* ctx = call.Context();
    if (ctx == nullptr) return;  // not attached: there are no commands to read
    const uint32_t n = ctx->CommandCount();
    std::vector<int64_t> entries(n, 0);
    int32_t changed = 0;
    int32_t cursor = commandCursor.load();
    IHostResult* result = nullptr;
    ctx->ReadCommands(&result, &cursor, entries.data(), &changed);
    // Another host thread, or the host from inside this read, may have read
    // further meanwhile: the cursor keeps the furthest read.
    for (int32_t seen = commandCursor.load(); seen < cursor && !commandCursor.compare_exchange_weak(seen, cursor);) {
    }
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

  const ContextCalls::Call call(contextCalls, context);
  IDeviceContext* ctx = call.Context();
  if (ctx != nullptr && ctx->CommandCount() != 0) {
    IParameterValueBool startTrigger;
    try {
      ctx->ReadParameter(&result, &startTrigger, "StartTrigger", "");
    } catch (...) {
      // As a failed read: the value stays false, and the declaration goes on.
      if (faults.First(DeviceFault::kReadParameterThrew)) HostLog::CurrentException(LogHost(), "the host's ReadParameter");
    }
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
  {
    const ContextCalls::Call call(contextCalls, context);
    if (IDeviceContext* ctx = call.Context()) {
      IHostResult* result = nullptr;
      const auto writeBegan = std::chrono::steady_clock::now();
      try {
        ctx->WriteFrame(&result, sessionId.load(), began.Index(), frame.samplesPerChannel, outputIndices.data(),
                        outputCount, frame.buffer ? frame.buffer->Values() : nullptr, frame.valueCount);
        ReleaseResult(result);
      } catch (...) {
        ReportFault(DeviceFault::kWriteFrameThrew, "the host's WriteFrame threw; the frame counts as delivered");
      }
      lastWriteNanos.store(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - writeBegan).count());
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
