// The plug-in's device object: the host's handle on one catalogue device.
//
// Three kinds of thread meet here. Host threads call the IDevice operations.
// The acquisition thread takes the hand-off slot, fills the frame fields and
// starts a delivery thread; it also reconfigures the hardware through the
// first device. A delivery thread writes the frame to the host, advances the
// sample count and frees the slot. Each field says how it is shared.
//
// Lifetime: DeviceList owns devices (shared ownership); the host and delivery
// threads hold plain pointers. Every delivery is joined before its device is
// released, but one that runs the host's Shutdown from inside its own write:
// that delivery releases its device itself when it is done with it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "device/ContextCalls.h"
#include "device/DeviceFaults.h"
#include "device/FrameBuffer.h"
#include "device/FrameHandOff.h"
#include "device/RealTimeCheck.h"
#include "device/RepeatLimiter.h"
#include "device/SampleClock.h"
#include "host/HostInterfaces.h"

// What QueryStatus reports of a device.
enum DeviceStatus : int32_t {
  kStatusNotReady = 0,
  kStatusReady = 1,  // the hardware is configured and running for the device's session
};

class vDevice : public MocapDigitalDevice::IDevice, private boost::noncopyable {
 public:
  // `cataloguePosition` pairs the device with its catalogue entry, its count
  // and its block in every frame, also when the host refused a device before
  // it; `name` is used in log lines. Throws std::bad_alloc when the buffer
  // cannot be allocated (a negative value count included).
  vDevice(MocapDigitalDevice::IHostServices* host, double sampleRate, int32_t samplesPerChannel,
          int32_t valueCount, int32_t outputCount, const std::vector<int32_t>& outputIndices,
          int32_t cataloguePosition, std::string name);
  // Waits for the device's deliveries, but one running on the calling thread.
  ~vDevice() override;

  // IDevice. None of them lets an exception reach the host.
  void Attach(MocapDigitalDevice::IDeviceContext* context) override;
  void ProcessCommands() override;
  bool DeclareSession(int32_t sessionValue, MocapDigitalDevice::ISessionDeclaration* declaration) override;
  void OpenSession() override;
  void SoftwareStart() override;
  void CloseSession() override;
  void QueryStatus(int32_t* status, bool* declareRequested) override;

  // The delivery thread's entry, with the device as its argument.
  static void DeliveryMain(void* device) noexcept;
  // Writes the frame in flight to the host, moves the sample count on and
  // frees the hand-off slot; then lets go of the device when a Shutdown that
  // ran inside this write left that to it.
  void DeliverFrame() noexcept;

  // Logs "Kavren: device <name>: <text>" at level 3 the first time `fault`
  // happens on this device; later times cost no formatting. Never throws.
#if defined(__GNUC__)
  __attribute__((format(printf, 3, 4)))
#endif
  void ReportFault(DeviceFault fault, const char* format, ...) noexcept;
  // The same at level 1, for what loses nothing (a buffer grown for a frame
  // delivered whole).
#if defined(__GNUC__)
  __attribute__((format(printf, 3, 4)))
#endif
  void NoteOnce(DeviceFault fault, const char* format, ...) noexcept;

  // A frame of `samples` samples per channel that does not reach the host:
  // counted, and passed over by the sample index, so the next frame carries
  // its true index. The first of each kind is logged at once (`format`);
  // while drops go on, a line with the running totals comes at most every
  // kLossReportNanos. Acquisition thread only.
#if defined(__GNUC__)
  __attribute__((format(printf, 4, 5)))
#endif
  void DropFrame(DeviceFault fault, int32_t samples, const char* format, ...) noexcept;
  // The acquisition thread waited `nanos` for this device's slot. A wait
  // longer than a frame means a write holds everything back while frames
  // pile up in the sensor system: logged at level 1 at once, then at most
  // every kLossReportNanos while it goes on. Acquisition thread only.
  // `writeNanos`: how long the write that held the slot took (LastWriteNanos
  // read as the slot was taken, before the next delivery can replace it).
  void SlotWaited(int64_t nanos, int64_t writeNanos) noexcept;
  int64_t LastWriteNanos() const noexcept { return lastWriteNanos.load(); }
  // The device against real time (see RealTimeCheck): a frame of `samples`
  // per channel reached the plug-in, or a poll came back empty, at `nowNanos`
  // on the steady clock. Lost samples, a lag behind real time and its end
  // are logged. Acquisition thread only; nothing is formatted while nothing
  // is wrong.
  void FrameReached(int64_t nowNanos, int64_t samples) noexcept;
  void NothingWaiting(int64_t nowNanos) noexcept;
  // The hardware was configured and started at `nowNanos`: the count
  // begins afresh there.
  void RealTimeStartedAt(int64_t nowNanos) noexcept { realTime.StartedAt(nowNanos); }
  // Frames that wait in the sensor system by that count, and the time their
  // samples span.
  int64_t FramesWaiting(int64_t nowNanos) const noexcept { return realTime.FramesWaiting(nowNanos); }
  double FramesMs(int64_t frames) const noexcept {
    return realTime.SampleRate() > 0 ? static_cast<double>(frames * samplesPerChannel) / realTime.SampleRate() * 1e3
                                     : 0.0;
  }
  // Samples per channel that never reached the plug-in, found so far.
  int64_t SamplesNeverReached() const noexcept { return neverReached.load(); }
  // Shutdown released the device: a thread of ours still finishing with it
  // (the one whose callback ran that Shutdown) logs nothing more through it.
  void Retire() noexcept { retired.store(true); }
  // The host, for log lines about the device; null once retired.
  MocapDigitalDevice::IHostServices* LogHost() const noexcept { return retired.load() ? nullptr : host; }
  // True the first time `fault` happens on this device (see FaultsOnce).
  bool FirstOf(DeviceFault fault) noexcept { return faults.First(fault); }
  static constexpr int64_t kLossReportNanos = 10'000'000'000;

  // Set by Attach on a host thread; read by the acquisition and delivery
  // threads, each call on it inside a ContextCalls::Call of contextCalls.
  std::atomic<MocapDigitalDevice::IDeviceContext*> context{nullptr};
  ContextCalls contextCalls;
  // Set by DeclareSession; read by delivery threads.
  std::atomic<int32_t> sessionId{0};
  // Samples per channel in one frame, from instantiation. Never changes.
  const int32_t samplesPerChannel;
  // The value count of the last frame handed to the device (the construction
  // value before the first). Atomic: written by the acquisition thread, read
  // by DeclareSession on a host thread.
  std::atomic<int32_t> valueCount;
  const int32_t outputCount;
  const std::vector<int32_t> outputIndices;
  // The first-sample index of the next frame, and its restarts: see SampleClock.
  SampleClock sampleClock;
  // Set by DeclareSession; read and cleared by the acquisition thread.
  std::atomic<bool> reconfigureRequested{false};
  // The device's current buffer. Replaced by DeclareSession on a host thread
  // and by the acquisition thread when a frame outgrows it; read and written
  // only through boost::atomic_load / atomic_store / atomic_compare_exchange.
  boost::shared_ptr<FrameBuffer> buffer;
  // The slot, the frame it hands over and the delivery threads; the slot is
  // the one mechanism that keeps one frame in flight per device.
  FrameHandOff handOff;
  // A DeviceStatus. Atomic: Configure (acquisition thread) and DeclareSession
  // (host thread) write it, QueryStatus reads it.
  std::atomic<int32_t> status{kStatusNotReady};
  MocapDigitalDevice::IHostServices* const host;
  // Atomic: host threads may call ProcessCommands concurrently, each reading
  // from the cursor it loaded; it only moves forward, so no later read is undone.
  std::atomic<int32_t> commandCursor{0};
  // Atomic: raised by Attach and ProcessCommands, lowered by DeclareSession,
  // read by QueryStatus, all on host threads that may overlap.
  std::atomic<bool> declareRequested{false};
  const double sampleRate;

  const int32_t cataloguePosition;
  const std::string name;
  // Frames that did not reach the host, and their samples per channel.
  // Atomic: counted on the acquisition thread, read at Shutdown.
  std::atomic<int64_t> framesDropped{0};
  std::atomic<int64_t> samplesDropped{0};
  // One frame's duration, from instantiation; 0 when the rate gives none.
  const int64_t framePeriodNanos;
  // The device's last owner, when Shutdown ran inside one of its deliveries'
  // writes: that delivery drops it once it is done with the device. Written
  // and read by that one thread.
  boost::shared_ptr<vDevice> releaseAfterDelivery;

 private:
  void DoDeclareSession(int32_t sessionValue, MocapDigitalDevice::ISessionDeclaration* declaration);

  FaultsOnce faults;
  // Atomic: set by Shutdown on any thread, read by the threads that log.
  std::atomic<bool> retired{false};
  // How long the last WriteFrame took, in ns. Atomic: written by a delivery
  // before it frees the slot, read by the acquisition thread after it took
  // the slot again.
  std::atomic<int64_t> lastWriteNanos{0};
  // Acquisition thread only: the reports of ongoing loss and slow writes.
  RepeatLimiter dropTotals{kLossReportNanos};
  RepeatLimiter slowHost{kLossReportNanos};
  int64_t longWaits = 0;         // since the last report
  int64_t longestWaitNanos = 0;  // since the last report
  // Acquisition thread only: the count against real time, and the reports of
  // loss before the plug-in and of lag.
  RealTimeCheck realTime;
  RepeatLimiter lossReports{kLossReportNanos};
  RepeatLimiter lagReports{kLossReportNanos};
  // Atomic: found on the acquisition thread, read by Shutdown.
  std::atomic<int64_t> neverReached{0};
};
