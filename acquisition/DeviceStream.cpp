#include "acquisition/DeviceStream.h"

#include <cmath>
#include <cstdarg>
#include <string>

#include <boost/shared_ptr.hpp>

#include "device/vDevice.h"
#include "host/HostLog.h"

using namespace MocapDigitalDevice;

namespace {

int64_t FramePeriodNanos(int32_t samplesPerChannel, double sampleRate) {
  const double nanos = static_cast<double>(samplesPerChannel) / sampleRate * 1e9;
  return std::isfinite(nanos) && nanos > 0 && nanos < 1e15 ? static_cast<int64_t>(nanos) : 0;
}

}  // namespace

DeviceStream::DeviceStream(DeviceLog& log, SampleClock& sampleClock, const Clock& clock, double sampleRate,
                           int32_t samplesPerChannel)
    : framePeriodNanos(FramePeriodNanos(samplesPerChannel, sampleRate)),
      log(log),
      sampleClock(sampleClock),
      clock(clock),
      samplesPerChannel(samplesPerChannel),
      realTime(sampleRate, samplesPerChannel) {}

void DeviceStream::DropFrame(DeviceFault fault, int32_t samples, const char* format, ...) noexcept {
  const int64_t frames = framesDropped.fetch_add(1) + 1;
  const int64_t dropped = samplesDropped.fetch_add(samples) + samples;
  sampleClock.Skip(samples);
  va_list arguments;
  va_start(arguments, format);
  log.ReportFaultV(fault, format, arguments);
  va_end(arguments);
  const int64_t now = clock.NowNanos();
  if (!dropTotals.Started()) {
    dropTotals.Due(now);  // the totals come after the first line, not with it
  } else if (dropTotals.Due(now)) {
    HostLog::Format(log.Host(), HostLog::kError,
                    "Kavren: device %s: %lld frames (%lld samples per channel) dropped so far", log.Name().c_str(),
                    static_cast<long long>(frames), static_cast<long long>(dropped));
  }
}

void DeviceStream::SlotWaited(int64_t nanos, int64_t writeNanos) noexcept {
  if (framePeriodNanos <= 0 || nanos <= framePeriodNanos) return;
  ++longWaits;
  if (nanos > longestWaitNanos) longestWaitNanos = nanos;
  const bool first = !slowHost.Started();
  if (!slowHost.Due(clock.NowNanos())) return;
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
    HostLog::Format(log.Host(), HostLog::kInfo,
                    "Kavren: device %s: %s held the next frame back for %.1f ms, longer than a frame (%.1f ms; "
                    "WriteFrame took %.1f ms); frames wait in the sensor system meanwhile",
                    log.Name().c_str(), culprit, waitMs, frameMs, writeMs);
  } else {
    HostLog::Format(log.Host(), HostLog::kInfo,
                    "Kavren: device %s: frames were held back %lld more times since, the longest for %.1f ms (the "
                    "last by %s; WriteFrame took %.1f ms)",
                    log.Name().c_str(), static_cast<long long>(longWaits), static_cast<double>(longestWaitNanos) / 1e6,
                    culprit, writeMs);
  }
  longWaits = 0;
  longestWaitNanos = 0;
}

void DeviceStream::FrameReached(int64_t nowNanos, int64_t samples) noexcept {
  // Not restarted with the index: the host's timeline begins again there,
  // but the sensors' stream of samples, which this counts, goes on.
  const bool fellBehind = realTime.FrameArrived(nowNanos, samples);
  if (!realTime.Behind() || !lagReports.Due(nowNanos)) return;
  const int64_t lag = realTime.TakeLargestLag();
  const double lagMs = static_cast<double>(lag) / realTime.SampleRate() * 1e3;
  lagSaid = true;
  if (fellBehind) {
    HostLog::Format(log.Host(), HostLog::kError,
                    "Kavren: device %s is behind real time by %.1f ms (%lld samples per channel wait in the sensor "
                    "system): the host or this machine is not keeping up",
                    log.Name().c_str(), lagMs, static_cast<long long>(lag));
  } else {
    HostLog::Format(log.Host(), HostLog::kError,
                    "Kavren: device %s is still behind real time, by up to %.1f ms since the last report",
                    log.Name().c_str(), lagMs);
  }
}

void DeviceStream::NothingWaiting(int64_t nowNanos) noexcept {
  const RealTimeCheck::AtEmptyPoll found = realTime.QueueEmpty(nowNanos);
  // Only a lag the host heard of is said to have ended: one that its line's
  // repeat limit kept quiet ends quietly too.
  if (found.caughtUp && lagSaid) {
    lagSaid = false;
    HostLog::Format(log.Host(), HostLog::kInfo, "Kavren: device %s caught up with real time", log.Name().c_str());
  }
  if (found.newlyMissing <= 0) return;
  const int64_t total = realTime.Missing();
  neverReached.store(total);
  if (!lossReports.Due(nowNanos)) return;
  const double ms = static_cast<double>(total) / realTime.SampleRate() * 1e3;
  HostLog::Format(log.Host(), HostLog::kError,
                  "Kavren: device %s: %lld samples per channel (%.1f ms) never reached the plug-in, lost in the "
                  "sensor system before it was polled; every later sample of the device sits that much early in "
                  "the host's timeline (or the sensor system's clock runs slow)",
                  log.Name().c_str(), static_cast<long long>(total), ms);
}

void DeviceStream::DeliveryMain(void* argument) noexcept { DeliverFrame(*static_cast<vDevice*>(argument)); }

void DeviceStream::DeliverFrame(vDevice& device) noexcept {
  DeviceStream& stream = device.stream;
  const FrameHandOff::Frame& frame = stream.handOff.InFlight();
  const SampleClock::Reading began = device.sampleClock.Read();
  bool threw = false;
  {
    const ContextCalls::Call call(device.contextCalls, device.context);
    if (IDeviceContext* ctx = call.Context()) {
      IHostResult* result = nullptr;
      const int64_t writeBegan = stream.clock.NowNanos();
      try {
        ctx->WriteFrame(&result, device.sessionId.load(), began.Index(), frame.samplesPerChannel,
                        device.outputIndices.data(), device.outputCount,
                        frame.buffer ? frame.buffer->Values() : nullptr, frame.valueCount);
        ReleaseResult(result);
      } catch (...) {
        threw = true;
      }
      stream.lastWriteNanos.store(stream.clock.NowNanos() - writeBegan);
    }
  }
  // Out of the call on the context: an Attach may be waiting for it to end.
  if (threw)
    device.log.ReportFault(DeviceFault::kWriteFrameThrew, "the host's WriteFrame threw; the frame counts as delivered");
  // A failed write counts as delivered; a restart during the write wins.
  device.sampleClock.Advance(began, frame.samplesPerChannel);
  // The delivery's share in the device is taken before the slot is freed, as
  // the next delivery may begin then; the device may go as this call ends.
  const boost::shared_ptr<void> last = stream.handOff.Delivered();
}
