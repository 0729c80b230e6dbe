#include "acquisition/FrameSplitter.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include <boost/thread/thread.hpp>

namespace {

// A delivery runs one host call; the default 8 MiB stack only costs time to
// set up. The sanitizers need more room for their own bookkeeping.
#if defined(KAVREN_SANITIZED_BUILD)
constexpr size_t kDeliveryStackBytes = 4u << 20;
#else
constexpr size_t kDeliveryStackBytes = 512u << 10;
#endif

const boost::thread::attributes& DeliveryThreadAttributes() {
  static const boost::thread::attributes attributes = [] {
    boost::thread::attributes a;
    a.set_stack_size(kDeliveryStackBytes);
    return a;
  }();
  return attributes;
}

template <typename Describe>
void Drop(vDevice& device, DeviceFault fault, Describe&& why) {
  device.framesDropped.fetch_add(1);
  device.ReportFault(fault, [&] { return why() + "; such frames are dropped"; });
}

}  // namespace

void HandOverBlock(vDevice& device, const uint32_t* block, int32_t count, int32_t channelCount) {
  device.handOff.Wait();
  // The slot is free, so the previous delivery is past its last use of the
  // device; the join only collects the thread.
  if (device.deliveryThread.joinable()) device.deliveryThread.join();

  boost::shared_ptr<FrameBuffer> target = boost::atomic_load(&device.buffer);
  if (!target || target->Capacity() < count) {
    boost::shared_ptr<FrameBuffer> grown;
    try {
      grown = FrameBuffer::Allocate(count);
    } catch (const std::bad_alloc&) {
      device.handOff.Notify();
      Drop(device, DeviceFault::kOversizedFrame,
           [&] { return "no memory for a frame of " + std::to_string(count) + " values"; });
      return;
    }
    device.ReportFault(DeviceFault::kOversizedFrame, [&] {
      return "a frame of " + std::to_string(count) + " values exceeded its buffer of " +
             std::to_string(target ? target->Capacity() : 0) + "; the buffer was grown and the frame delivered whole";
    });
    // A buffer that DeclareSession installed meanwhile stays; this frame
    // uses the grown one all the same.
    boost::atomic_compare_exchange(&device.buffer, &target, grown);
    target = std::move(grown);
  }

  device.valueCount.store(count);
  device.samplesPerChannel = channelCount > 0 ? count / channelCount : 0;
  if (count > 0) std::memcpy(target->Values(), block, sizeof(uint32_t) * static_cast<size_t>(count));
  device.inFlight = std::move(target);

  try {
    vDevice* const delivering = &device;
    device.deliveryThread = boost::thread(DeliveryThreadAttributes(), [delivering] { delivering->DeliverFrame(); });
  } catch (...) {
    device.inFlight.reset();
    device.handOff.Notify();
    Drop(device, DeviceFault::kDeliveryThread, [] { return std::string("a delivery thread could not be started"); });
  }
}

void HandOverFrame(const KavrenFrameBuf& frame, const DeviceVector& devices, const DeviceCatalogue& catalogue) {
  if (devices.empty()) return;
  const int32_t* counts = frame.counts;
  const auto* values = static_cast<const uint32_t*>(frame.values);
  if (counts == nullptr) {
    for (const auto& device : devices) {
      Drop(*device, DeviceFault::kMissingValues, [] { return std::string("a frame came without counts"); });
    }
    return;
  }

  int64_t offset = 0;  // in values; counts of refused devices are skipped over
  size_t position = 0;
  for (const auto& devicePointer : devices) {
    vDevice& device = *devicePointer;
    const size_t devicePosition = static_cast<size_t>(device.cataloguePosition);
    if (devicePosition >= catalogue.size()) continue;
    for (; position < devicePosition; ++position) offset += std::max(counts[position], 0);
    const int32_t count = counts[devicePosition];
    const int64_t blockStart = offset;
    offset += std::max(count, 0);
    position = devicePosition + 1;

    if (count < 0) {
      Drop(device, DeviceFault::kNegativeCount,
           [&] { return "the interop library reported " + std::to_string(count) + " values"; });
      continue;
    }
    if (count > 0 && values == nullptr) {
      Drop(device, DeviceFault::kMissingValues,
           [] { return std::string("a frame counted values but brought none"); });
      continue;
    }
    HandOverBlock(device, count > 0 ? values + blockStart : nullptr, count,
                  catalogue[devicePosition].channelCount);
  }
}

void JoinDeliveries(const DeviceVector& devices) {
  for (const auto& device : devices) {
    if (device->deliveryThread.joinable()) device->deliveryThread.join();
  }
}
