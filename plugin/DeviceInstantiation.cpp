// OnManualDeviceInstantiation: one device per catalogue entry, offered to the
// host; the accepted ones join DeviceList in catalogue order.
#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "device/NumericRules.h"
#include "host/HostLog.h"
#include "plugin/PluginState.h"

using namespace MocapDigitalDevice;

namespace {

// A device is identified by its catalogue index, not its name, so two entries with the same name
// still count as different devices. A linear scan is enough for an empty or unordered list too.
bool HasPosition(const DeviceVector& devices, int32_t position) {
  return std::any_of(devices.begin(), devices.end(),
                     [position](const boost::shared_ptr<vDevice>& d) { return d->cataloguePosition == position; });
}

// Builds the device for catalogue entry `position`; null, with the reason
// logged, when it cannot be built.
boost::shared_ptr<vDevice> BuildDevice(IHostServices* host, const CatalogueDevice& entry, int32_t position,
                                       int32_t blockCount, const Clock& clock,
                                       const boost::shared_ptr<const Cycle>& cycle) {
  // Numbers that do not fit are logged and taken as 0: the device still
  // streams, its buffer growing to the first frame it receives.
  const boost::optional<int32_t> samplesPerChannel = SamplesPerChannel(blockCount, entry.sampleRate);
  if (!samplesPerChannel) {
    HostLog::Format(host, HostLog::kError,
                    "Kavren: device %s: no samples per frame for a block count of %d and a sample rate of %f Hz; "
                    "using 0",
                    entry.name.c_str(), static_cast<int>(blockCount), entry.sampleRate);
  }
  // A sample count that could not be computed enters here as 0, so the value count is derived from
  // the same number the device is given.
  const boost::optional<int32_t> valueCount = ValueCount(samplesPerChannel.value_or(0), entry.channelCount);
  if (!valueCount) {
    HostLog::Format(host, HostLog::kError,
                    "Kavren: device %s: a frame of %d samples on %d channels is too large; using 0", entry.name.c_str(),
                    static_cast<int>(*samplesPerChannel), static_cast<int>(entry.channelCount));
  }
  const auto outputCount = static_cast<int32_t>(entry.outputs.size());
  // Every output is selected, in catalogue order: three outputs give {0, 1, 2}, none gives an
  // empty list.
  std::vector<int32_t> outputIndices(entry.outputs.size());
  for (int32_t i = 0; i < outputCount; ++i) outputIndices[static_cast<size_t>(i)] = i;
  try {
    return boost::make_shared<vDevice>(host, entry.sampleRate, samplesPerChannel.value_or(0), valueCount.value_or(0),
                                       outputCount, outputIndices, position, entry.name, clock, cycle);
  } catch (const std::exception& e) {
    // A constructor that throws costs only this entry: the caller sees null, skips it and goes on
    // to the next.
    HostLog::Format(host, HostLog::kError, "Kavren: could not build device %s: %s", entry.name.c_str(), e.what());
    return boost::shared_ptr<vDevice>();
  }
}

}  // namespace

// Walks the catalogue once, and each entry is skipped, built and refused, or built and published
// before the next is looked at. A refused or unbuilt entry leaves no trace in the list, so a later
// call offers it again.
void PluginState::OnManualDeviceInstantiation(void* passThroughFirst, int32_t /*unused*/, void* passThroughSecond) {
  IHostServices* host = HostServices();
  if (host == nullptr || deviceInstantiator == nullptr) {
    HostLog::Write(host,
                   "Kavren: OnManualDeviceInstantiation called before Initialise or "
                   "BeginDeviceInstantiation; no device was created",
                   HostLog::kError);
    return;
  }
  for (size_t i = 0; i < deviceCatalogue.size(); ++i) {
    const CatalogueDevice& entry = deviceCatalogue[i];
    const auto position = static_cast<int32_t>(i);
    // Taken afresh on each pass, because the pass before may have published a longer list; the
    // copy below starts from this one, and an older snapshot would lose that device.
    const DeviceSnapshot current = deviceList.Snapshot();
    if (HasPosition(*current, position)) continue;  // the host holds this one already

    boost::shared_ptr<vDevice> device =
        BuildDevice(host, entry, position, metadata.blockCount, clock, lifecycle.CurrentCycle());
    if (!device) continue;

    // Must start as null: a result still null after the call is what counts as acceptance.
    IHostResult* result = nullptr;
    // The host gets a raw pointer. The local shared_ptr keeps the device alive during the call,
    // and after acceptance the published list holds it.
    deviceInstantiator->InstantiateDevice(&result, passThroughFirst, entry.name.c_str(), passThroughSecond,
                                          entry.name.c_str(), device.get());
    if (result == nullptr) {
      HostLog::Format(host, HostLog::kInfo, "Instantiated kavren device: %s", entry.name.c_str());
      // The list is copied, changed and then published whole, so a thread holding the earlier
      // snapshot never sees a vector change under it.
      auto next = boost::make_shared<DeviceVector>(*current);
      // Finds the first device with a higher position, or the end. With 0, 1 and 3 held and 2
      // accepted on a later call, this points at 3 and the insert gives 0, 1, 2, 3.
      const auto at = std::find_if(next->begin(), next->end(), [position](const boost::shared_ptr<vDevice>& d) {
        return d->cataloguePosition > position;
      });
      next->insert(at, device);
      deviceList.Publish(next);
    } else {
      // The text is logged before Release, since it may live inside the result; a null message
      // becomes an empty string because %s needs a valid pointer.
      const char* message = result->Message();
      HostLog::Format(host, HostLog::kError, "Failed to instantiate device. Error: %s", message ? message : "");
      result->Release();
    }
  }
}
