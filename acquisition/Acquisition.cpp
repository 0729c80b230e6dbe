#include "acquisition/Acquisition.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <boost/make_shared.hpp>

#include "acquisition/Configure.h"
#include "acquisition/FrameSplitter.h"
#include "host/HostLog.h"

// One run: its thread, its pause and the cycle it serves. Shared by the
// Acquisition that started it and by its thread, which holds it until it
// ends, so a run replaced by a restart from one of its own callbacks lives on
// until its thread is done with it.
struct Acquisition::Run : private boost::noncopyable {
  Run(InteropApi& interop, const std::atomic<MocapDigitalDevice::IHostServices*>& host, const Clock& clock,
      boost::shared_ptr<Cycle> servedCycle)
      : cycle(std::move(servedCycle)), gate(interop, host, *cycle), pause(clock, *cycle) {}

  const boost::shared_ptr<Cycle> cycle;
  RunGate gate;
  PauseSignal pause;
  PluginThread thread;
  Acquisition* owner = nullptr;  // written by Start before the thread exists
  // The thread's own hold on the run: written by Start before the thread
  // exists, taken by the thread as it begins.
  boost::shared_ptr<Run> self;
  // The hardware has been configured in this run. The run's thread only.
  bool configured = false;
  // The devices the run last handed a frame to, whose deliveries its thread
  // joins as it leaves. The run's thread only.
  DeviceSnapshot receivers;
};

Acquisition::Acquisition(InteropApi& interop, const std::atomic<MocapDigitalDevice::IHostServices*>& hostServices,
                         const DeviceCatalogue& catalogue, const DeviceList& devices, const Clock& clock)
    : interop(interop), hostServices(hostServices), catalogue(catalogue), devices(devices), clock(clock) {}

Acquisition::~Acquisition() { Stop(); }

boost::shared_ptr<Acquisition::Run> Acquisition::Current() const noexcept { return boost::atomic_load(&current); }

void Acquisition::Start(boost::shared_ptr<Cycle> cycle) {
  const boost::shared_ptr<Run> previous = Current();
  if (previous && previous->cycle->Open()) return;
  // A run whose thread was not joined yet (its cycle was closed from a
  // callback on it) and deliveries that ran Shutdown end by themselves; they
  // are collected before a new run, but the caller's own.
  if (previous) previous->thread.Join();
  PluginThread::JoinReleased();
  for (const auto& device : *devices.Snapshot()) device->stream.handOff.Resume();
  if (!cycle) cycle = boost::make_shared<Cycle>();
  auto run = boost::make_shared<Run>(interop, hostServices, clock, std::move(cycle));
  run->owner = this;
  run->self = run;
  boost::atomic_store(&current, run);
  if (!run->thread.Start(&Acquisition::Main, run.get(), 0)) {
    run->self.reset();
    boost::atomic_store(&current, previous);
    throw std::system_error(EAGAIN, std::generic_category(), "the acquisition thread could not be started");
  }
}

void Acquisition::Stop() noexcept {
  const boost::shared_ptr<Run> run = Current();
  if (!run) return;
  if (run->cycle->Claim(Cycle::Ending::kUnload)) run->cycle->BeginToStop();
  for (const auto& device : *devices.Snapshot()) device->stream.handOff.Cancel();
  run->pause.Wake();
  if (run->thread.Join()) {
    run->cycle->Close();
  } else {
    // Called on the thread itself, which cannot wait for itself: it leaves
    // when its callback returns, and calls the library no more.
    run->cycle->Abandon();
  }
}

void Acquisition::EndRun(const Cycle& ending) noexcept {
  const boost::shared_ptr<Run> run = Current();
  if (!run) return;
  // Only the end that runs on a run's own thread releases it, and a run
  // serves one cycle: released here, it is the caller.
  if (run->cycle.get() == &ending && run->thread.Released()) {
    Finish(*run);
    return;
  }
  run->pause.Wake();
  run->thread.Join();
}

void Acquisition::Wake() noexcept {
  if (const boost::shared_ptr<Run> run = Current()) run->pause.Wake();
}

bool Acquisition::HasThread() const noexcept {
  const boost::shared_ptr<Run> run = Current();
  return run && run->thread.Joinable();
}

bool Acquisition::Served(const Cycle& cycle) const noexcept {
  const boost::shared_ptr<Run> run = Current();
  return run && run->cycle.get() == &cycle;
}

bool Acquisition::Running() const noexcept {
  const boost::shared_ptr<Run> run = Current();
  return run && run->cycle->Open();
}

void Acquisition::Main(void* raw) noexcept {
  Run& run = *static_cast<Run*>(raw);
  const boost::shared_ptr<Run> hold = std::move(run.self);
  run.owner->Loop(run);
}

void Acquisition::Loop(Run& run) noexcept {
  KavrenFrameBuf frame;
  std::memset(&frame, 0, sizeof frame);
  // A frame may mean more are waiting (a host that held one back, a machine
  // that fell behind): the next poll follows at once, up to a run of
  // kFramesBeforePause frames, which then waits out the pause from its
  // start. An empty poll pauses from the end of the cycle's work.
  int framesInRun = 0;
  int64_t runStarted = 0;
  while (run.cycle->Open()) {
    if (framesInRun == 0) runStarted = clock.NowNanos();
    bool gotFrame = false;
    try {
      gotFrame = RunCycle(run, frame);
    } catch (...) {
      // The cycle goes on after its pause; the first failure is logged and
      // Shutdown reports how many there were.
      if (failedCycles.fetch_add(1) == 0) HostLog::CurrentException(run.gate.Host(), "an acquisition cycle");
    }
    if (gotFrame && ++framesInRun < kFramesBeforePause) continue;
    const int64_t deadline = (gotFrame ? runStarted : clock.NowNanos()) + kPauseNanoseconds;
    framesInRun = 0;
    if (!run.pause.SleepUntil(deadline)) break;
  }
  // A cycle already closed was finished by the Shutdown that ran on this
  // thread, or abandoned: the library is not touched again, but every
  // delivery this run started is still joined before the thread ends (the
  // devices it handed to, not those of a cycle begun since).
  if (!run.cycle->Closed()) Finish(run);
  const DeviceSnapshot handedTo = std::move(run.receivers);  // the run keeps no device once its thread ends
  if (handedTo) JoinDeliveries(*handedTo);
}

void Acquisition::Finish(Run& run) noexcept {
  JoinDeliveries(*devices.Snapshot());
  const Cycle::Ending how = run.cycle->HowItEnds();
  if (how == Cycle::Ending::kAbandon) return;
  try {
    interop.Stop();
  } catch (...) {
    HostLog::CurrentException(run.gate.Host(), "stopping the sensor system (kavren_stop)");
  }
  if (how == Cycle::Ending::kShutdown) CloseTheLibrary(interop, run.gate.Host());
}

void CloseTheLibrary(InteropApi& interop, MocapDigitalDevice::IHostServices* host) noexcept {
  try {
    interop.Stop();
  } catch (...) {
    HostLog::CurrentException(host, "stopping the sensor system (kavren_stop)");
  }
  try {
    interop.Close();
  } catch (...) {
    HostLog::CurrentException(host, "closing the maker's interop library (kavren_close)");
  }
}

bool Acquisition::RunCycle(Run& run, KavrenFrameBuf& frame) {
  const DeviceSnapshot snapshot = devices.Snapshot();
  const DeviceVector& list = *snapshot;
  if (!list.empty() && list.front()->reconfigureRequested.load()) {
    if (run.configured) HandOverBeforeAStop(run, frame, list);
    Configure(run.gate, list, clock);
    run.configured = true;
  }
  if (run.configured) ReportLateDeclarationsReady(run.gate, list);
  return TakeFrame(run, frame, list) == Poll::kFrame;
}

// Reconfiguring a running system begins with a stop, which throws away what
// it holds: the frames already sampled are handed over first (a host or
// machine that fell behind may have left many waiting), as many as the clock
// says wait and kFramesBeforeAStop more that come meanwhile, unless a poll
// finds the queue empty first. A host slower than the sensors would never see
// it empty, and it waits for the devices to turn ready again: the hand-over
// ends after kMostNanosBeforeAStop. The first configuration of a run comes
// before any poll.
void Acquisition::HandOverBeforeAStop(Run& run, KavrenFrameBuf& frame, const DeviceVector& list) {
  const int64_t began = clock.NowNanos();
  const int64_t bound = kFramesBeforeAStop + FramesWaiting(list, began);
  int64_t taken = 0;
  Poll last = Poll::kFrame;
  while (taken < bound && clock.NowNanos() - began < kMostNanosBeforeAStop) {
    last = TakeFrame(run, frame, list);
    if (last != Poll::kFrame) break;
    ++taken;
  }
  if (last == Poll::kFrame) ReportFramesLeftAtAStop(list, taken);
}

Acquisition::Poll Acquisition::TakeFrame(Run& run, KavrenFrameBuf& frame, const DeviceVector& list) {
  if (!run.gate.PollData(&frame)) {
    if (!run.gate.Open()) return Poll::kClosed;
    const int64_t now = clock.NowNanos();
    for (const auto& device : list) device->stream.NothingWaiting(now);
    return Poll::kEmpty;
  }
  const int64_t now = clock.NowNanos();
  // The devices as they are now: one the host accepted while the thread
  // polled gets this frame too.
  run.receivers = devices.Snapshot();
  HandOverFrame(frame, *run.receivers, catalogue);
  CountAgainstRealTime(frame, *run.receivers, now);
  return Poll::kFrame;
}

// Every frame carries a block of each device: the device furthest behind
// tells best what waits.
int64_t Acquisition::FramesWaiting(const DeviceVector& list, int64_t nowNanos) noexcept {
  int64_t waiting = 0;
  for (const auto& device : list) waiting = std::max(waiting, device->stream.FramesWaiting(nowNanos));
  return std::min(waiting, kMostFramesWaiting);
}

// The hand-over ended without an empty poll: what still waits is lost with
// the stop, and the lab is told, as for frames dropped.
void Acquisition::ReportFramesLeftAtAStop(const DeviceVector& list, int64_t taken) noexcept {
  for (const auto& device : list) device->stream.StopThrowsAway(taken);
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
    device->stream.FrameReached(nowNanos, samples);
  }
}
