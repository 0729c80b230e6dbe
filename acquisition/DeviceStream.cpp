/*
 * Follows one device's frames from the sensor system to the host and tells the lab when samples
 * are late, dropped or lost. The acquisition thread feeds each arrival and each empty poll to
 * realTime, whose lag, losses and clock rate become log lines held back by repeat limits. Opening
 * and closing a trial bracket the running loss total, so the closing report covers that trial
 * alone. On the delivery side, DeliverFrame writes the frame in the hand-off slot to the host,
 * advances the sample clock and only then frees the slot.
 */
#include "acquisition/DeviceStream.h"

#include <cmath>
#include <cstdarg>
#include <string>

#include <boost/shared_ptr.hpp>

#include "device/vDevice.h"
#include "host/HostLog.h"

using namespace MocapDigitalDevice;

namespace {

// 20 samples at 2000 Hz give 10,000,000 ns. A zero, negative or non-finite result becomes 0, which
// SlotWaited takes as no usable period; the upper bound keeps the cast within int64_t.
int64_t FramePeriodNanos(int32_t samplesPerChannel, double sampleRate) {
  const double nanos = static_cast<double>(samplesPerChannel) / sampleRate * 1e9;
  return std::isfinite(nanos) && nanos > 0 && nanos < 1e15 ? static_cast<int64_t>(nanos) : 0;
}

// The inverse conversion: a quarter of a second at 2000 Hz is about 500 samples, fractions cut
// off. With an unusable rate the 0 returned for backlogSamples turns off the backlog report in
// FrameReached.
int64_t SamplesIn(int64_t nanos, double sampleRate) {
  const double samples = static_cast<double>(nanos) * 1e-9 * sampleRate;
  return std::isfinite(samples) && samples > 0 && samples < 1e15 ? static_cast<int64_t>(samples) : 0;
}

}  // namespace

// backlogSamples is computed from realTime, so realTime must stay declared before it in the class:
// members are built in declaration order, whatever the order of this list.
DeviceStream::DeviceStream(DeviceLog& log, SampleClock& sampleClock, const Clock& clock, double sampleRate,
                           int32_t samplesPerChannel)
    : framePeriodNanos(FramePeriodNanos(samplesPerChannel, sampleRate)),
      log(log),
      sampleClock(sampleClock),
      clock(clock),
      samplesPerChannel(samplesPerChannel),
      realTime(sampleRate, samplesPerChannel),
      backlogSamples(SamplesIn(kBacklogNanos, realTime.SampleRate())) {}

// Counts a frame the host will not get and moves the sample clock past it. `samples` is per
// channel, and `format` with its arguments words the fault's own line; the running totals follow
// at most as often as dropTotals allows.
void DeviceStream::DropFrame(DeviceFault fault, int32_t samples, const char* format, ...) noexcept {
  // fetch_add returns the count before the addition, so one is added back: after 4 earlier drops
  // this frame reads 5.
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

// Notes a frame that had to wait `nanos` for the delivery slot, `writeNanos` being the time the
// host's write took. Waits that count are gathered until slowHost lets a line out, so one line can
// stand for many of them.
void DeviceStream::SlotWaited(int64_t nanos, int64_t writeNanos) noexcept {
  if (framePeriodNanos <= 0 || nanos <= framePeriodNanos) return;
  // A wait of a frame or two is the delivery thread's own start and
  // scheduling, on every run: it means nothing unless the host's write took
  // longer than a frame (frames pile up behind it) or the wait went on past
  // the lag that counts as behind real time.
  const bool hostIsSlow = writeNanos > framePeriodNanos;
  // With a 10 ms frame, a 15 ms wait counts at once if the write took 12 ms; after a 3 ms write it
  // counts only if it exceeds kBehindFrames times 10 ms.
  if (!hostIsSlow && nanos <= RealTimeCheck::kBehindFrames * framePeriodNanos) return;
  ++longWaits;
  if (nanos > longestWaitNanos) longestWaitNanos = nanos;
  // Read before Due, which starts the limiter and would make the first line look like a repeat.
  const bool first = !slowHost.Started();
  if (!slowHost.Due(clock.NowNanos())) return;
  // Information, not an error: nothing is lost by the wait itself (a lag
  // that grows is the real-time check's to report). The line names what
  // took the time, so that a slow thread start does not read as the host's.
  const double waitMs = static_cast<double>(nanos) / 1e6;
  const double writeMs = static_cast<double>(writeNanos) / 1e6;
  const double frameMs = static_cast<double>(framePeriodNanos) / 1e6;
  // The host is named when its write filled at least half of the wait: 12 ms of 20 names
  // WriteFrame, 8 ms of 20 the plug-in.
  const char* const culprit = writeMs * 2 >= waitMs ? "the host's WriteFrame" : "the plug-in's own delivery";
  if (first) {
    HostLog::Format(log.Host(), HostLog::kInfo,
                    "Kavren: device %s: %s held the next frame back for %.1f ms, longer than a frame (%.1f ms; "
                    "WriteFrame took %.1f ms); frames wait in the sensor system meanwhile",
                    log.Name().c_str(), culprit, waitMs, frameMs, writeMs);
  } else {
    // The longest wait may be an earlier one than the wait that the culprit and the write time
    // describe; those two belong to the latest.
    HostLog::Format(log.Host(), HostLog::kInfo,
                    "Kavren: device %s: frames were held back %lld more %s since, the longest for %.1f ms (the "
                    "last by %s; WriteFrame took %.1f ms)",
                    log.Name().c_str(), static_cast<long long>(longWaits), longWaits == 1 ? "time" : "times",
                    static_cast<double>(longestWaitNanos) / 1e6, culprit, writeMs);
  }
  // Cleared after the first line too, so that the next one counts only the waits since.
  longWaits = 0;
  longestWaitNanos = 0;
}

// Gives the frame to the real-time check and says at most one line: none while the device keeps
// up, an error once the lag passes backlogSamples, information for a smaller lag. The backlog is
// tested first, so a large lag is not played down as information.
void DeviceStream::FrameReached(int64_t nowNanos, int64_t samples) noexcept {
  // Not restarted with the index: the host's timeline begins again there,
  // but the sensors' stream of samples, which this counts, goes on.
  const bool fellBehind = realTime.FrameArrived(nowNanos, samples);
  if (!realTime.Behind()) return;
  const double rate = realTime.SampleRate();
  if (backlogSamples > 0 && realTime.LastLag() > backlogSamples) {
    // Each second more risks samples lost in the sensor system's queue,
    // which no gap shows: said at once, whatever the lag's own line said.
    const bool first = !backlogSaid;
    if (first) {
      // The first report does not ask the limiter but is entered in it, so the repeat keeps its
      // distance. A backlog that returns after the device caught up counts as first again, as
      // NothingWaiting clears backlogSaid.
      backlogReports.Said(nowNanos);
    } else if (!backlogReports.Due(nowNanos)) {
      return;
    }
    backlogSaid = true;
    lagSaid = true;
    // The first line tells the lag of this moment, a repeat the worst since the line before.
    const int64_t lag = first ? realTime.LastLag() : realTime.TakeLargestLag();
    // Taken only to be discarded: the next report's maximum must not include a lag from before
    // this one.
    if (first) realTime.TakeLargestLag();
    const double lagSeconds = static_cast<double>(lag) / rate;
    if (first) {
      HostLog::Format(log.Host(), HostLog::kError,
                      "Kavren: device %s is %.1f s behind real time (%lld samples per channel wait in the sensor "
                      "system, or were lost in its queue): past %.1f s its queue may overrun, and every sample lost "
                      "there puts every later one early in the host's timeline; the host or this machine is not "
                      "keeping up",
                      log.Name().c_str(), lagSeconds, static_cast<long long>(lag),
                      static_cast<double>(kBacklogNanos) / 1e9);
    } else {
      HostLog::Format(log.Host(), HostLog::kError,
                      "Kavren: device %s is still behind real time, by up to %.1f s since the last report: samples "
                      "may be lost in the sensor system's queue",
                      log.Name().c_str(), lagSeconds);
    }
    return;
  }
  // A backlog said as an error is not said again as information.
  if (backlogSaid || !lagReports.Due(nowNanos)) return;
  const int64_t lag = realTime.TakeLargestLag();
  const double lagMs = static_cast<double>(lag) / rate * 1e3;
  lagSaid = true;
  // True only for the frame at which the device fell behind. If the limiter held that line back,
  // the first one the lab reads says "still behind".
  if (fellBehind) {
    HostLog::Format(log.Host(), HostLog::kInfo,
                    "Kavren: device %s is behind real time by %.1f ms (%lld samples per channel wait in the sensor "
                    "system); nothing is lost while it catches up",
                    log.Name().c_str(), lagMs, static_cast<long long>(lag));
  } else {
    HostLog::Format(log.Host(), HostLog::kInfo,
                    "Kavren: device %s is still behind real time, by up to %.1f ms since the last report",
                    log.Name().c_str(), lagMs);
  }
}

// An empty queue is the one moment when waiting and lost samples can be told apart: whatever the
// clock still expects is not on its way. Catching up and finding a loss are handled separately, as
// one poll can show both.
void DeviceStream::NothingWaiting(int64_t nowNanos) noexcept {
  const RealTimeCheck::AtEmptyPoll found = realTime.QueueEmpty(nowNanos);
  // Only a lag the host heard of is said to have ended: one that its line's
  // repeat limit kept quiet ends quietly too.
  if (found.caughtUp && lagSaid) {
    // Both flags fall together, so the next lag may be said as information again and the next
    // backlog as a first error.
    lagSaid = false;
    backlogSaid = false;
    HostLog::Format(log.Host(), HostLog::kInfo, "Kavren: device %s caught up with real time", log.Name().c_str());
  }
  if (found.newlyMissing <= 0) return;
  const int64_t total = realTime.Missing();
  // Stored before the limiter is asked: TrialClosed must count a loss even when its line is held
  // back. The line itself gives the running total, so it also covers losses found in silence
  // before.
  neverReached.store(total);
  if (!lossReports.Due(nowNanos)) return;
  const double ms = static_cast<double>(total) / realTime.SampleRate() * 1e3;
  HostLog::Format(log.Host(), HostLog::kError,
                  "Kavren: device %s: %lld samples per channel (%.1f ms) never reached the plug-in while it was "
                  "behind real time: lost in the sensor system's queue, so every later sample of the device sits "
                  "that much early in the host's timeline, unless the sensors stopped sampling meanwhile (at a stop "
                  "signal), which loses nothing; re-record the trial if the device must line up with the motion "
                  "capture",
                  log.Name().c_str(), static_cast<long long>(total), ms);
}

// Keeps the loss total as the trial's baseline: with 300 samples missing now and 420 at the close,
// the trial itself lost 120.
void DeviceStream::TrialOpened(int64_t nowNanos) noexcept {
  neverReachedAtOpen.store(neverReached.load());
  trialOpenedNanos.store(nowNanos);
}

void DeviceStream::TrialClosed(int64_t nowNanos) noexcept {
  // Taking the time leaves -1 behind, so neither a second close nor AtShutdown measures the same
  // trial again. With no trial open, SayClock gets -1 and can still report a clock that runs off.
  const int64_t opened = trialOpenedNanos.exchange(-1);
  SayClock(opened >= 0 ? nowNanos - opened : -1);
  const double rate = realTime.SampleRate();
  if (rate <= 0) return;
  const RealTimeCheck::Waiting waiting = realTime.WaitingAtLastFrame();
  // A lag within the usual margin counts as nothing waiting, but one beyond it counts whole: with
  // a margin of 60 samples, 50 give 0 and 80 give 80, not 20.
  const int64_t waited = waiting.samples > waiting.behindBeyond ? waiting.samples : 0;
  const int64_t lost = neverReached.load() - neverReachedAtOpen.load();
  if (waited <= 0 && lost <= 0) return;
  // A negative difference must not offset what waits. With 80 waiting and 120 lost, 200 samples
  // are lacking, or 100 ms at 2000 Hz.
  const int64_t lacking = waited + (lost > 0 ? lost : 0);
  // A loss is found within two frames; what waits, as the last frame tells it.
  const int64_t uncertainty = waited > 0 ? waiting.uncertainty : 2 * int64_t{samplesPerChannel};
  const double ms = static_cast<double>(lacking) / rate * 1e3;
  const double giveOrTake = static_cast<double>(uncertainty) / rate * 1e3;
  // The cases are worded apart because the harm differs: samples that still waited only shorten
  // the trial's end, while a loss shifts everything after it, which is why only the branches with
  // a loss advise recording again.
  if (lost <= 0) {
    HostLog::Format(log.Host(), HostLog::kError,
                    "Kavren: device %s: the trial just closed lacks about %lld samples per channel at its end (%.1f "
                    "ms, give or take %.1f ms): they still waited in the sensor system, or were lost in its queue, "
                    "as the host closed it, so the device's capture ends that much short of the motion capture's; "
                    "the host or this machine is not keeping up",
                    log.Name().c_str(), static_cast<long long>(lacking), ms, giveOrTake);
  } else if (waited <= 0) {
    HostLog::Format(log.Host(), HostLog::kError,
                    "Kavren: device %s: the trial just closed lacks about %lld samples per channel (%.1f ms, give or "
                    "take %.1f ms): they never reached the plug-in (lost in the sensor system's queue), so every "
                    "sample after the loss sits that much early in the host's timeline; re-record the trial if the "
                    "device must line up with the motion capture",
                    log.Name().c_str(), static_cast<long long>(lacking), ms, giveOrTake);
  } else {
    HostLog::Format(log.Host(), HostLog::kError,
                    "Kavren: device %s: the trial just closed lacks about %lld samples per channel (%.1f ms, give or "
                    "take %.1f ms): %lld never reached the plug-in (lost in the sensor system's queue), so every "
                    "sample after the loss sits that much early in the host's timeline, and %lld still waited in the "
                    "sensor system as the host closed it; re-record the trial if the device must line up with the "
                    "motion capture",
                    log.Name().c_str(), static_cast<long long>(lacking), ms, giveOrTake, static_cast<long long>(lost),
                    static_cast<long long>(waited));
  }
}

// The -1 marks a Shutdown for StopThrowsAway, where a reconfiguration passes a frame count. A
// trial the host never closed gets its clock report here.
void DeviceStream::AtShutdown() noexcept {
  StopThrowsAway(-1);
  const int64_t opened = trialOpenedNanos.exchange(-1);
  if (opened >= 0) SayClock(Now() - opened);
}

// Reports a clock that drifts beyond the limit, however short the trial, or else why a long enough
// trial gave no measurement. A negative `trialNanos` means that no trial was open.
void DeviceStream::SayClock(int64_t trialNanos) noexcept {
  const SensorClockRate::Estimate clockRate = realTime.ClockRate();
  const double trialSeconds = static_cast<double>(trialNanos) / 1e9;
  if (SensorClockRate::Beyond(clockRate)) {
    // The sign only picks "fast" or "slow". At 50 ppm, a 600 s trial drifts 50e-6 * 600 * 1e3 = 30
    // ms, and an hour 0.18 s.
    const double ppm = std::fabs(clockRate.ppm);
    // Over the trial if the host opened one, else over what was measured.
    const double seconds = trialSeconds > 0 ? trialSeconds : clockRate.seconds;
    HostLog::Format(log.Host(), HostLog::kError,
                    "Kavren: device %s: the sensor system's clock runs %.0f ppm %s (give or take %.0f ppm, measured "
                    "over %.0f s) against this machine's: over this %.0f s trial the device's samples drift %.1f ms "
                    "against the motion capture (%.1f s an hour). Nothing is lost, but the device does not line up "
                    "with the motion capture over a long trial: have the sensor system's clock checked",
                    log.Name().c_str(), ppm, clockRate.ppm > 0 ? "fast" : "slow", clockRate.uncertaintyPpm,
                    clockRate.seconds, seconds, ppm * 1e-6 * seconds * 1e3, ppm * 1e-6 * 3600);
    return;
  }
  // A short trial is simply too short to tell: nothing to say.
  if (trialSeconds < SensorClockRate::kMinSeconds) return;
  const char* why = nullptr;
  switch (clockRate.status) {
    case SensorClockRate::Estimate::Status::kNoRate: why = "the device has no usable sample rate"; break;
    case SensorClockRate::Estimate::Status::kTooShort:
      why = "too few polls found the sensor system's queue empty (the host or this machine was behind for most of "
            "the trial)";
      break;
    case SensorClockRate::Estimate::Status::kUnsteady:
      why = "its samples did not come at a steady rate (a clock that jumps, or samples lost where no poll saw it)";
      break;
    // Measured and within the limit: `why` stays null and nothing is said.
    case SensorClockRate::Estimate::Status::kMeasured: break;
  }
  if (why == nullptr) return;
  HostLog::Format(log.Host(), HostLog::kInfo,
                  "Kavren: device %s: the sensor system's clock could not be measured in this %.0f s trial: %s",
                  log.Name().c_str(), trialSeconds, why);
}

// Only reports; the stop itself is the caller's. A negative `handedOver` means Shutdown, while
// zero or more is the number of frames handed over before a reconfiguration. The margin is the one
// TrialClosed uses, so an ordinary lag stays quiet.
void DeviceStream::StopThrowsAway(int64_t handedOver) noexcept {
  const double rate = realTime.SampleRate();
  if (rate <= 0) return;
  const RealTimeCheck::Waiting waiting = realTime.WaitingAtLastFrame();
  if (waiting.samples <= waiting.behindBeyond) return;
  const double ms = static_cast<double>(waiting.samples) / rate * 1e3;
  const double giveOrTake = static_cast<double>(waiting.uncertainty) / rate * 1e3;
  if (handedOver < 0) {
    HostLog::Format(log.Host(), HostLog::kError,
                    "Kavren: device %s: about %lld samples per channel (%.1f ms, give or take %.1f ms) still wait in "
                    "the sensor system at Shutdown, or were lost in its queue: its stop throws them away, so the "
                    "device's last trial lacks them at its end",
                    log.Name().c_str(), static_cast<long long>(waiting.samples), ms, giveOrTake);
  } else {
    HostLog::Format(log.Host(), HostLog::kError,
                    "Kavren: device %s: about %lld samples per channel (%.1f ms, give or take %.1f ms) still wait in "
                    "the sensor system as the host reconfigures it, after %lld frames were handed over: its stop "
                    "throws them away, so the device's capture lacks them; the host or this machine is not keeping up",
                    log.Name().c_str(), static_cast<long long>(waiting.samples), ms, giveOrTake,
                    static_cast<long long>(handedOver));
  }
}

void DeviceStream::DeliveryMain(void* argument) noexcept { DeliverFrame(*static_cast<vDevice*>(argument)); }

// A device without a context gets no write, yet its sample clock advances and its slot is freed,
// so the acquisition side is not left waiting on a detached device.
void DeviceStream::DeliverFrame(vDevice& device) noexcept {
  DeviceStream& stream = device.stream;
  const FrameHandOff::Frame& frame = stream.handOff.InFlight();
  // One reading serves as the index sent to the host and as the base for Advance, which can
  // thereby tell that the index was restarted during the write.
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
      // Stored after a throw as well, since the host held this thread for that long either way.
      // Without a context the time of the previous write stays.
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
