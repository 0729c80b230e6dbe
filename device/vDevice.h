// The plug-in's device object: the host's handle on one catalogue device.
//
// Three kinds of thread meet here. Host threads call the IDevice operations.
// The acquisition thread takes the hand-off slot, fills the frame fields and
// starts a delivery thread; it also reconfigures the hardware through the
// first device. A delivery thread writes the frame to the host, advances the
// sample count and frees the slot. Each field says how it is shared.
//
// Lifetime: DeviceList owns devices (shared ownership); the host and delivery
// threads hold plain pointers. The acquisition thread joins a device's last
// delivery thread before it lets go of the device, so no delivery outlives it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include "device/DeviceFaults.h"
#include "device/FrameBuffer.h"
#include "device/Semaphore.h"
#include "host/HostInterfaces.h"

// What QueryStatus reports of a device.
enum DeviceStatus : int32_t {
  kStatusNotReady = 0,
  kStatusReady = 1,  // the hardware is configured and running for the device's session
};

class vDevice : public ViconDigitalDevice::IDevice, private boost::noncopyable {
 public:
  // `cataloguePosition` pairs the device with its catalogue entry, its count
  // and its block in every frame, also when the host refused a device before
  // it; `name` is used in log lines. Throws std::bad_alloc when the buffer
  // cannot be allocated (a negative value count included).
  vDevice(ViconDigitalDevice::IHostServices* host, double sampleRate, int32_t samplesPerChannel,
          int32_t valueCount, int32_t outputCount, const std::vector<int32_t>& outputIndices,
          int32_t cataloguePosition, std::string name);
  ~vDevice() override;

  // IDevice. None of them lets an exception reach the host.
  void Attach(ViconDigitalDevice::IDeviceContext* context) override;
  void ProcessCommands() override;
  bool DeclareSession(int32_t sessionValue, ViconDigitalDevice::ISessionDeclaration* declaration) override;
  void OpenSession() override;
  void SoftwareStart() override;
  void CloseSession() override;
  void QueryStatus(int32_t* status, bool* declareRequested) override;

  // Runs once on each delivery thread: writes the frame in flight to the host,
  // advances the sample count and frees the hand-off slot.
  void DeliverFrame();

  // Logs the text that `describe` returns, at level 3, the first time
  // `fault` happens on this device. Later times cost no formatting.
  template <typename Describe>
  void ReportFault(DeviceFault fault, Describe&& describe) {
    if (faults.First(fault)) Log("Kavren: device " + name + ": " + describe());
  }

  // Set by Attach on a host thread; read by the acquisition and delivery threads.
  std::atomic<ViconDigitalDevice::IDeviceContext*> context{nullptr};
  // Set by DeclareSession; read by delivery threads.
  std::atomic<int32_t> sessionId{0};
  // Handed over: written by the acquisition thread while it holds the slot,
  // read by the delivery thread it starts.
  int32_t samplesPerChannel;
  // Atomic: written by the acquisition thread for every frame, read by the
  // delivery thread and by DeclareSession on a host thread.
  std::atomic<int32_t> valueCount;
  const int32_t outputCount;
  const std::vector<int32_t> outputIndices;
  // Index of the next frame's first sample. Atomic: reset by host threads,
  // advanced by delivery threads. 64 bits, so it never wraps in practice.
  std::atomic<int64_t> samplesDelivered{0};
  // Counts OpenSession and SoftwareStart calls, each bumped before the sample
  // count is zeroed. Atomic: a delivery that sees it change while its frame
  // was in flight knows the count was restarted, even when the count it
  // finds looks untouched.
  std::atomic<uint32_t> restarts{0};
  // Set by DeclareSession; read and cleared by the acquisition thread.
  std::atomic<bool> reconfigureRequested{false};
  // The device's current buffer. Replaced by DeclareSession on a host thread
  // and by the acquisition thread when a frame outgrows it; read and written
  // only through boost::atomic_load / atomic_store / atomic_compare_exchange.
  boost::shared_ptr<FrameBuffer> buffer;
  Semaphore handOff{1};
  // A DeviceStatus. Atomic: Configure (acquisition thread) and DeclareSession
  // (host thread) write it, QueryStatus reads it.
  std::atomic<int32_t> status{kStatusNotReady};
  ViconDigitalDevice::IHostServices* const host;
  // Atomic: host threads may call ProcessCommands concurrently.
  std::atomic<int32_t> commandCursor{0};
  // Atomic: raised by Attach and ProcessCommands, lowered by DeclareSession,
  // read by QueryStatus, all on host threads that may overlap.
  std::atomic<bool> declareRequested{false};
  const double sampleRate;

  const int32_t cataloguePosition;
  const std::string name;
  // Handed over: the buffer of the frame in flight, set by the acquisition
  // thread while it holds the slot, released by the delivery before it frees
  // the slot. The frame's copy and its write therefore use the same buffer.
  boost::shared_ptr<FrameBuffer> inFlight;
  // The last delivery thread started. Acquisition thread only: it joins the
  // previous one before starting the next, and all of them before it ends.
  boost::thread deliveryThread;
  // Frames that did not reach the host. Atomic: counted on acquisition and
  // delivery threads, read at Shutdown.
  std::atomic<int64_t> framesDropped{0};

 private:
  void DoDeclareSession(int32_t sessionValue, ViconDigitalDevice::ISessionDeclaration* declaration);
  void Log(const std::string& text) const;
  void RestartSampleCount();

  FaultsOnce faults;
};
