// The plug-in's device object: the host's handle on one catalogue device.
//
// Three kinds of thread meet here. Host threads call the IDevice operations
// and write the session fields. The acquisition thread reads them, fills the
// device's stream and reconfigures the hardware through the first device; a
// delivery thread writes each frame to the host through the device's
// context. What only those two touch is the device's stream
// (acquisition/DeviceStream.h), private to acquisition/. Each field says how
// it is shared.
//
// Lifetime: DeviceList owns devices (shared ownership) and the host holds a
// plain pointer. Each delivery holds a share in its device while it runs, so
// no device dies under its own delivery: one whose write ran the host's
// Shutdown, and so is never joined by us, lets go of the device as it ends.
// Every other delivery is joined before its device is released.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/core/noncopyable.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "acquisition/DeviceStream.h"
#include "device/ContextCalls.h"
#include "device/Cycle.h"
#include "device/DeviceLog.h"
#include "device/FrameBuffer.h"
#include "device/SampleClock.h"
#include "host/Clock.h"
#include "host/HostInterfaces.h"

// What QueryStatus reports of a device.
enum DeviceStatus : int32_t {
  kStatusNotReady = 0,
  kStatusReady = 1,  // the hardware is configured and running for the device's session
};

class vDevice : public MocapDigitalDevice::IDevice,
                public boost::enable_shared_from_this<vDevice>,
                private boost::noncopyable {
 public:
  // `cataloguePosition` pairs the device with its catalogue entry, its count
  // and its block in every frame, also when the host refused a device before
  // it; `name` is used in log lines. `clock` times its stream's waits and
  // writes; `cycle` is the plug-in's cycle the device belongs to (null: one
  // of its own). Throws std::bad_alloc when the buffer cannot be allocated
  // (a negative value count included).
  vDevice(MocapDigitalDevice::IHostServices* host, double sampleRate, int32_t samplesPerChannel, int32_t valueCount,
          int32_t outputCount, const std::vector<int32_t>& outputIndices, int32_t cataloguePosition, std::string name,
          const Clock& clock = SteadyClock(), boost::shared_ptr<const Cycle> cycle = boost::shared_ptr<const Cycle>());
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

  // The configuration that reports the device ready: it takes the
  // declaration the device has now, and reports ready for that one only, so
  // a declaration that comes while the hardware is configured is not
  // reported ready by it. Acquisition thread only.
  void BeginConfiguration() noexcept { configuring = declarations.load(); }
  void ConfigurationDone() noexcept;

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
  // A DeviceStatus. Atomic: Configure (acquisition thread) and DeclareSession
  // (host thread) write it, QueryStatus reads it.
  std::atomic<int32_t> status{kStatusNotReady};
  // Declarations so far, and the one the last configuration was for:
  // QueryStatus says ready only while they agree. Atomic: counted by
  // DeclareSession on host threads, the second written by the acquisition
  // thread.
  std::atomic<int64_t> declarations{0};
  std::atomic<int64_t> readyFor{0};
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
  // The device's lines in the host's log; any thread.
  DeviceLog log;
  // The frames on their way to the host: acquisition/ only.
  DeviceStream stream;

 private:
  // One of the host's calls on the device, guarded, with the device held
  // until it returns: the host may run Shutdown from a callback inside it,
  // which releases the device while the call still uses it.
  template <typename Body>
  void HostCall(const char* where, Body&& body) noexcept {
    const boost::shared_ptr<vDevice> hold = weak_from_this().lock();
    GuardedDeviceCall(host, name.c_str(), where, std::forward<Body>(body));
  }
  void DoDeclareSession(int32_t sessionValue, MocapDigitalDevice::ISessionDeclaration* declaration);

  // Acquisition thread only: the declaration the configuration under way is for.
  int64_t configuring = 0;
};
