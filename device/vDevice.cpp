#include "device/vDevice.h"

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include <boost/make_shared.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>

#include "device/NumericRules.h"
#include "host/HostLog.h"

using namespace MocapDigitalDevice;

namespace {
// The start trigger as the host expects it declared.
constexpr int32_t kStartTriggerType = 1;
constexpr bool kStartTriggerActive = true;

}  // namespace

vDevice::vDevice(IHostServices* host, double sampleRate, int32_t samplesPerChannel, int32_t valueCount,
                 int32_t outputCount, const std::vector<int32_t>& outputIndices, int32_t cataloguePosition,
                 std::string name, const Clock& clock, boost::shared_ptr<const Cycle> cycle)
    : samplesPerChannel(samplesPerChannel),
      valueCount(valueCount),
      outputCount(outputCount),
      outputIndices(outputIndices),
      host(host),
      sampleRate(sampleRate),
      cataloguePosition(cataloguePosition),
      name(std::move(name)),
      log(host, this->name, cycle ? std::move(cycle) : boost::make_shared<const Cycle>()),
      stream(log, sampleClock, clock, sampleRate, samplesPerChannel) {
  // Allocated last, as nothing else can fail after it.
  buffer = FrameBuffer::Allocate(valueCount);
}

vDevice::~vDevice() {
  // Deliveries are joined before a device is released; this covers a device
  // destroyed before that, and skips the delivery, if any, that destroys it.
  stream.handOff.JoinDeliveries();
  // The buffer goes first, then the hand-off slot, then the index list.
  boost::atomic_store(&buffer, boost::shared_ptr<FrameBuffer>());
}

void vDevice::Attach(IDeviceContext* newContext) {
  HostCall("Attach", [&] {
    context.store(newContext);
    // No call of ours reaches the old context once this returns: the calls
    // other threads have under way on it are waited for (see ContextCalls).
    contextCalls.WaitForOtherThreads();
    declareRequested.store(true);
    if (newContext != nullptr) newContext->NotifyStatusChanged();
  });
}

void vDevice::ProcessCommands() {
  HostCall("ProcessCommands", [&] {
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
  HostCall("DeclareSession", [&] { DoDeclareSession(sessionValue, declaration); });
  return true;
}

void vDevice::DoDeclareSession(int32_t sessionValue, ISessionDeclaration* declaration) {
  HostLog::Trace(host, "Top of Declare Session");
  sessionId.store(sessionValue);
  declareRequested.store(false);
  // Counted before the status falls: a configuration that read the count
  // before this either reports ready before the status falls or not at all.
  declarations.fetch_add(1);
  status.store(kStatusNotReady);

  IHostResult* result = nullptr;
  const uint32_t tickRate = host->TickRate();
  const boost::optional<int64_t> period = SamplePeriod(tickRate, sampleRate);
  if (!period) {
    log.ReportFault(DeviceFault::kSamplePeriod,
                    "no sample period for a tick rate of %u and a sample rate of %f Hz; declaring a sample period "
                    "of 0",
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
    log.ReportFault(DeviceFault::kBufferAllocation,
                    "no memory for a new buffer of %d values; keeping the previous one, which a larger frame grows: "
                    "nothing is lost",
                    static_cast<int>(count));
  }

  const int32_t startValue = host->StartValue();
  reconfigureRequested.store(true);

  bool readThrew = false;
  HostLog::ExceptionText what;
  {
    const ContextCalls::Call call(contextCalls, context);
    IDeviceContext* ctx = call.Context();
    if (ctx != nullptr && ctx->CommandCount() != 0) {
      IParameterValueBool startTrigger;
      try {
        ctx->ReadParameter(&result, &startTrigger, "StartTrigger", "");
      } catch (...) {
        // As a failed read: the value stays false, and the declaration goes on.
        readThrew = true;
        what.Capture();
      }
      ReleaseResult(std::exchange(result, nullptr));
      if (startTrigger.value && declaration != nullptr) {
        declaration->DeclareTrigger(&result, "Start", kStartTriggerType, startValue, 0, 0, kStartTriggerActive);
        ReleaseResult(std::exchange(result, nullptr));
      }
    }
  }
  if (readThrew && log.FirstOf(DeviceFault::kReadParameterThrew)) {
    what.LogThrow(log.Host(), name.c_str(), "the host's ReadParameter of StartTrigger",
                  "the setting counts as off, and the host gets no start trigger");
  }
  HostLog::Trace(host, "End of Declare Session");
}

void vDevice::OpenSession() {
  HostCall("OpenSession", [&] {
    HostLog::Trace(host, "Session Opened");
    sampleClock.Restart();
    stream.TrialOpened(stream.Now());
  });
}

void vDevice::SoftwareStart() {
  HostCall("SoftwareStart", [&] {
    HostLog::Trace(host, "Software Start Trigger Called");
    sampleClock.Restart();
  });
}

// Frames keep flowing after a session closes; only its account is due.
void vDevice::CloseSession() {
  HostCall("CloseSession", [&] { stream.TrialClosed(stream.Now()); });
}

void vDevice::ConfigurationDone() noexcept {
  readyFor.store(configuring);
  if (declarations.load() == configuring) status.store(kStatusReady);
}

void vDevice::QueryStatus(int32_t* statusOut, bool* declareRequestedOut) {
  // Not ready for a declaration that came after the last configuration began.
  if (statusOut != nullptr) {
    *statusOut = readyFor.load() == declarations.load() ? status.load() : static_cast<int32_t>(kStatusNotReady);
  }
  if (declareRequestedOut != nullptr) *declareRequestedOut = declareRequested.load();
}
