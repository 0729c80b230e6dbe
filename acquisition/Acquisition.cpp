#include "acquisition/Acquisition.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "acquisition/Configure.h"
#include "acquisition/FrameSplitter.h"
#include "host/HostLog.h"

Acquisition::Acquisition(InteropApi& interop,
                         const std::atomic<MocapDigitalDevice::IHostServices*>& hostServices,
                         const DeviceCatalogue& catalogue, const DeviceList& devices)
    : interop(interop), hostServices(hostServices), catalogue(catalogue), devices(devices) {}

Acquisition::~Acquisition() { Stop(); }

void Acquisition::Start() {
  if (started.load()) return;
  // A thread that stopped itself from a callback ends by itself; so do
  // deliveries that ran Shutdown. Both are collected before a new run.
  thread.Join();
  PluginThread::JoinReleased();
  pause.Reset();
  for (const auto& device : *devices.Snapshot()) device->handOff.Resume();
  configured = false;
  finalStop.store(true);
  acquisitionRunning.store(true);
  if (!thread.Start(&Acquisition::Main, this, 0)) {
    acquisitionRunning.store(false);
    throw std::system_error(EAGAIN, std::generic_category(), "the acquisition thread could not be started");
  }
  started.store(true);
}

void Acquisition::Stop() noexcept {
  started.store(false);
  acquisitionRunning.store(false);
  pause.RequestStop();
  for (const auto& device : *devices.Snapshot()) device->handOff.Cancel();
  if (thread.IsCurrent()) {
    finalStop.store(false);
    return;
  }
  thread.Join();
}

void Acquisition::Abandon() noexcept {
  finalStop.store(false);
  started.store(false);
  acquisitionRunning.store(false);
  pause.RequestStop();
  for (const auto& device : *devices.Snapshot()) device->handOff.Cancel();
}

void Acquisition::Main(void* self) noexcept { static_cast<Acquisition*>(self)->AcquisitionLoop(); }

bool Acquisition::Cycle(KavrenFrameBuf& frame) {
  const DeviceSnapshot snapshot = devices.Snapshot();
  const DeviceVector& list = *snapshot;
  if (!list.empty() && list.front()->reconfigureRequested.load()) {
    // Reconfiguring a running system begins with a stop, which throws away
    // what it holds: the frames already sampled are handed over first (a
    // host or machine that fell behind may have left many waiting), as many
    // as the clock says wait and kFramesBeforeAStop more that come meanwhile,
    // unless a poll finds the queue empty first. A host slower than the
    // sensors would never see it empty, and it waits for the devices to turn
    // ready again: the hand-over ends after kMostNanosBeforeAStop. The first
    // configuration of a run comes before any poll.
    if (configured) {
      const int64_t began = SteadyNanos();
      const int64_t bound = kFramesBeforeAStop + FramesWaiting(list, began);
      const int64_t most = mostNanosBeforeAStop.load();
      int64_t taken = 0;
      bool emptied = false;
      while (!emptied && taken < bound && acquisitionRunning.load() && SteadyNanos() - began < most) {
        emptied = !TakeFrame(frame, list);
        if (!emptied) ++taken;
      }
      if (!emptied && acquisitionRunning.load()) ReportFramesLeftAtAStop(list, taken);
    }
    // A host callback during that hand-over may have run Shutdown, which
    // closed the library.
    if (!acquisitionRunning.load()) return false;
    Configure(interop, list, Host(), acquisitionRunning);
    configured = true;
    // The hardware started again: real time is counted afresh from now.
    const int64_t started = SteadyNanos();
    for (const auto& device : list) device->RealTimeStartedAt(started);
  }
  if (configured) ReportLateDeclarationsReady(list, acquisitionRunning);
  if (!acquisitionRunning.load()) return false;
  return TakeFrame(frame, list);
}

bool Acquisition::TakeFrame(KavrenFrameBuf& frame, const DeviceVector& list) {
  if (!interop.PollData(&frame)) {
    if (!acquisitionRunning.load()) return false;
    const int64_t now = SteadyNanos();
    for (const auto& device : list) device->NothingWaiting(now);
    return false;
  }
  const int64_t now = SteadyNanos();
  // The devices as they are now: one the host accepted while the thread
  // polled gets this frame too.
  const DeviceSnapshot receivers = devices.Snapshot();
  HandOverFrame(frame, *receivers, catalogue, acquisitionRunning);
  if (acquisitionRunning.load()) CountAgainstRealTime(frame, *receivers, now);
  return true;
}

int64_t Acquisition::SteadyNanos() noexcept {
  return boost::chrono::duration_cast<boost::chrono::nanoseconds>(PauseSignal::Clock::now().time_since_epoch())
      .count();
}

// Every frame carries a block of each device: the device furthest behind
// tells best what waits.
int64_t Acquisition::FramesWaiting(const DeviceVector& list, int64_t nowNanos) noexcept {
  int64_t waiting = 0;
  for (const auto& device : list) waiting = std::max(waiting, device->FramesWaiting(nowNanos));
  return std::min(waiting, kMostFramesWaiting);
}

// The hand-over ended without an empty poll: what still waits is lost with
// the stop, and the lab is told, as for frames dropped.
void Acquisition::ReportFramesLeftAtAStop(const DeviceVector& list, int64_t taken) noexcept {
  const int64_t now = SteadyNanos();
  const int64_t waiting = FramesWaiting(list, now);
  if (waiting <= 0) return;
  double ms = 0.0;
  for (const auto& device : list) ms = std::max(ms, device->FramesMs(device->FramesWaiting(now)));
  HostLog::Format(Host(), HostLog::kError,
                  "Kavren: reconfiguring with about %lld frames (%.1f ms of samples) still waiting in the sensor "
                  "system after %lld were handed over: its stop throws them away; the host or this machine is not "
                  "keeping up",
                  static_cast<long long>(waiting), ms, static_cast<long long>(taken));
}

// Every device's block of the frame reached the plug-in, delivered or
// dropped alike; a block without counts or with a negative count stands for
// the device's own frame, as its index does.
void Acquisition::CountAgainstRealTime(const KavrenFrameBuf& frame, const DeviceVector& receivers,
                                       int64_t nowNanos) noexcept {
  for (const auto& device : receivers) {
    const size_t position = static_cast<size_t>(device->cataloguePosition);
    if (position >= catalogue.size()) continue;
    const int32_t channels = catalogue[position].channelCount;
    const int32_t count = frame.counts != nullptr ? frame.counts[position] : -1;
    const int64_t samples = count < 0 || channels <= 0 ? device->samplesPerChannel : count / channels;
    device->FrameReached(nowNanos, samples);
  }
}

void Acquisition::AcquisitionLoop() noexcept {
  KavrenFrameBuf frame;
  std::memset(&frame, 0, sizeof frame);
  // A frame may mean more are waiting (a host that held one back, a machine
  // that fell behind): the next poll follows at once, up to a run of
  // kFramesBeforePause frames, which then waits out the pause from its
  // start. An empty poll pauses from the end of the cycle's work.
  int framesInRun = 0;
  PauseSignal::Clock::time_point runStarted;
  while (acquisitionRunning.load()) {
    if (framesInRun == 0) runStarted = PauseSignal::Clock::now();
    bool gotFrame = false;
    try {
      gotFrame = Cycle(frame);
    } catch (...) {
      // The cycle goes on after its pause; the first failure is logged and
      // Shutdown reports how many there were.
      // Not after a Shutdown that ran on this thread: the host is done with us.
      if (failedCycles.fetch_add(1) == 0 && finalStop.load()) HostLog::CurrentException(Host(), "an acquisition cycle");
    }
    if (gotFrame && ++framesInRun < kFramesBeforePause) continue;
    const boost::chrono::nanoseconds length(kPauseNanoseconds);
    const auto deadline = gotFrame ? runStarted + length : PauseSignal::Clock::now() + length;
    framesInRun = 0;
    if (!pause.SleepUntil(deadline)) break;
  }
  JoinDeliveries(*devices.Snapshot());
  if (finalStop.load()) {
    try {
      interop.Stop();
    } catch (...) {
      HostLog::CurrentException(Host(), "kavren_stop");
    }
  }
}
