// The plug-in's process-wide state and the work behind its seven exports.
//
// The exports build one instance on the host's first call and keep it for as
// long as the library is loaded; tests build their own against fake interop
// libraries and hosts. The host calls the exports one at a time; the
// acquisition thread and the delivery threads it starts run beside them.
// When they start and how they end is the lifecycle's (acquisition/Lifecycle.h):
// Shutdown and the destructor end the cycle through it, by one path.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include <boost/core/noncopyable.hpp>

#include "acquisition/Lifecycle.h"
#include "catalogue/DeviceCatalogue.h"
#include "device/DeviceList.h"
#include "host/Clock.h"
#include "host/HostInterfaces.h"
#include "interop/InteropApi.h"

class PluginState : private boost::noncopyable {
 public:
  // `clock` times every pause, time limit and count against real time.
  explicit PluginState(InteropApi& interop, const Clock& clock = SteadyClock());
  // The library's clean-up at unload: stops and joins acquisition and every
  // delivery, then releases the devices from first to last, then the
  // catalogue. Makes no host call and no interop call beyond the
  // kavren_stop() of a stopping acquisition thread. Waits for threads: never
  // run it where a wait can deadlock (see QuietForUnload).
  ~PluginState();

  // The host's version pair; only its second number decides PluginAPIVersion.
  void HostAPIVersion(int32_t hostFirst, int32_t hostSecond);
  int32_t PluginAPIVersion() const;
  bool Initialise(MocapDigitalDevice::IHostServices* services);
  // Discovers the sensors, declares them and starts acquisition. Called again
  // before Shutdown, it declares the sensors found before and starts nothing:
  // the catalogue never changes under a running acquisition thread or under
  // devices built from it.
  void ProvideDeviceDefinitions(MocapDigitalDevice::IDeviceDefinitions* definitions);
  void BeginDeviceInstantiation(MocapDigitalDevice::IDeviceInstantiator* instantiator);
  // Builds one device per catalogue entry and offers it to the host. Called
  // again, it offers only the entries that have no accepted device yet, so no
  // two devices share an entry and no device the host holds is replaced.
  // The two pass-through values go to every InstantiateDevice unchanged.
  void OnManualDeviceInstantiation(void* passThroughFirst, int32_t unused, void* passThroughSecond);
  // Stops and joins the acquisition thread and every delivery, then stops and
  // closes the interop library and releases the devices. When it returns, no
  // thread runs the plug-in's code, unless the host called it from a callback
  // on one of the plug-in's own threads: it then still does all its work and
  // returns, and that one thread ends after its callback returns, holding the
  // module; a device it still uses lives until it is done. Called while
  // another Shutdown runs, it returns at once with one line.
  void Shutdown();
  // No thread of the plug-in's exists that was not joined and no device is
  // left: the destructor would wait for nothing.
  bool QuietForUnload() const noexcept;
  // The process exits on a thread of ours (the host's exit from a callback):
  // the threads are asked to stop and to call neither the host nor the
  // interop library again, and nothing waits for them; the state is left to
  // the process's end.
  void AbandonAtExit() noexcept;

  // For the exports' error reports and for tests.
  MocapDigitalDevice::IHostServices* HostServices() const { return hostServices.load(); }
  const DeviceCatalogue& Catalogue() const { return deviceCatalogue; }
  DeviceSnapshot Devices() const { return deviceList.Snapshot(); }
  bool AcquisitionRunning() const { return lifecycle.Streaming(); }
  const KavrenMetadataBuf& Metadata() const { return metadata; }

 private:
  InteropApi& interop;
  // Host threads only, one call at a time.
  std::pair<int32_t, int32_t> hostApiVersion{1, 1};
  // Atomic: set on a host thread, read by the acquisition and delivery threads for logging.
  std::atomic<MocapDigitalDevice::IHostServices*> hostServices{nullptr};
  // Host threads only.
  MocapDigitalDevice::IDeviceInstantiator* deviceInstantiator = nullptr;
  // Host threads only: filled by discovery, read by instantiation.
  KavrenMetadataBuf metadata{};
  // Rebuilt only while no acquisition thread runs and no device exists; read
  // without a lock by the acquisition thread while it runs.
  DeviceCatalogue deviceCatalogue;
  // Snapshots, safe for every thread. Declared after the catalogue, so that
  // the static clean-up releases the devices first.
  DeviceList deviceList;
  const Clock& clock;
  Lifecycle lifecycle;
};
