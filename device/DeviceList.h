// The devices the host accepted, in catalogue order, as immutable snapshots.
//
// Host threads publish a new snapshot when devices are added and take the
// whole list at Shutdown; the acquisition thread takes one snapshot per cycle.
// A snapshot is never changed after it is published, so a reader always sees
// whole entries, and the devices in it live at least as long as the snapshot.
// Snapshots are built as non-const vectors, so that the last holder may
// release the devices in a chosen order.
#pragma once

#include <vector>

#include <boost/core/noncopyable.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "device/vDevice.h"

using DeviceVector = std::vector<boost::shared_ptr<vDevice>>;
using DeviceSnapshot = boost::shared_ptr<const DeviceVector>;

class DeviceList : private boost::noncopyable {
 public:
  DeviceSnapshot Snapshot() const { return boost::atomic_load(&current); }
  void Publish(DeviceSnapshot next) { boost::atomic_store(&current, std::move(next)); }
  // Leaves the list empty and hands back what it held. Allocates nothing, so
  // that Shutdown and the clean-up at unload cannot fail here.
  DeviceSnapshot TakeAll() noexcept { return boost::atomic_exchange(&current, empty); }

 private:
  // The one empty list, made with the list itself.
  const DeviceSnapshot empty = boost::make_shared<DeviceVector>();
  // Read and written only through boost::atomic_load / atomic_store / atomic_exchange.
  DeviceSnapshot current = empty;
};
