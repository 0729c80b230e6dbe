#include "acquisition/FrameSplitter.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

bool HandOverBlock(vDevice& device, const uint32_t* block, int32_t count, int32_t channelCount) noexcept {
  const int32_t samplesPerChannel = channelCount > 0 ? count / channelCount : 0;
  // The buffer comes first: nothing that can fail runs while the slot is held.
  boost::shared_ptr<FrameBuffer> target = boost::atomic_load(&device.buffer);
  if (!target || target->Capacity() < count) {
    boost::shared_ptr<FrameBuffer> grown;
    try {
      grown = FrameBuffer::Allocate(count);
    } catch (...) {
      const FrameHandOff::Slot afterTheFrameInFlight = device.stream.handOff.Take();
      if (!afterTheFrameInFlight) return false;  // Shutdown: nothing more is passed over
      device.stream.DropFrame(DeviceFault::kFrameMemory, samplesPerChannel,
                              "no memory for a frame of %d values; such frames are dropped, each leaving a gap of its "
                              "samples in the host's data (later samples keep their time); this machine is short of "
                              "memory",
                              static_cast<int>(count));
      return true;
    }
    device.log.NoteOnce(DeviceFault::kOversizedFrame,
                        "a frame of %d values exceeded its buffer of %d; the buffer was grown and the frame "
                        "delivered whole",
                        static_cast<int>(count), target ? static_cast<int>(target->Capacity()) : 0);
    // A buffer that DeclareSession installed meanwhile stays; this frame
    // uses the grown one all the same.
    boost::atomic_compare_exchange(&device.buffer, &target, grown);
    target = std::move(grown);
  }

  // Timed only when the slot is not free: a slow host is a fault to report.
  const bool waits = !device.stream.handOff.SlotFree();
  const int64_t waitBegan = waits ? device.stream.Now() : 0;
  FrameHandOff::Slot slot = device.stream.handOff.Take();
  // Reported once the frame is under way: a host that runs Shutdown from the
  // line's Log then waits for this frame's write, and none comes after it.
  const int64_t waitedNanos = waits ? device.stream.Now() - waitBegan : 0;
  const int64_t heldByWrite = waits ? device.stream.LastWriteNanos() : 0;
  if (!slot) {
    if (waits) device.stream.SlotWaited(waitedNanos, heldByWrite);
    return false;  // Shutdown: nothing more is handed over
  }
  FrameHandOff::Frame& frame = slot.Fill();
  frame.valueCount = count;
  frame.samplesPerChannel = samplesPerChannel;
  if (count > 0) std::memcpy(target->Values(), block, sizeof(uint32_t) * static_cast<size_t>(count));
  frame.buffer = std::move(target);
  frame.owner = device.weak_from_this().lock();
  device.valueCount.store(count);
  if (!device.stream.handOff.Deliver(std::move(slot), &DeviceStream::DeliveryMain, &device)) {
    device.stream.DropFrame(
        DeviceFault::kDeliveryThread, samplesPerChannel,
        "a delivery thread could not be started; such frames are dropped, each leaving a gap of its samples in the "
        "host's data (later samples keep their time); this machine is short of threads or memory");
  }
  if (waits) device.stream.SlotWaited(waitedNanos, heldByWrite);
  return true;
}

void HandOverFrame(const KavrenFrameBuf& frame, const DeviceVector& devices,
                   const DeviceCatalogue& catalogue) noexcept {
  if (devices.empty()) return;
  const int32_t* counts = frame.counts;
  const auto* values = static_cast<const uint32_t*>(frame.values);
  if (counts == nullptr) {
    for (const auto& device : devices) {
      const FrameHandOff::Slot afterTheFrameInFlight = device->stream.handOff.Take();
      if (!afterTheFrameInFlight) return;  // Shutdown: nothing more is passed over
      device->stream.DropFrame(DeviceFault::kMissingValues, device->samplesPerChannel,
                               "a frame came without counts; such frames are dropped, each leaving a gap of %d samples "
                               "per channel (the device's frame) in the host's data",
                               static_cast<int>(device->samplesPerChannel));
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
      const FrameHandOff::Slot afterTheFrameInFlight = device.stream.handOff.Take();
      if (!afterTheFrameInFlight) return;  // Shutdown: nothing more is passed over
      device.stream.DropFrame(
          DeviceFault::kNegativeCount, device.samplesPerChannel,
          "the interop library reported %d values; such frames are dropped, each leaving a gap of %d "
          "samples per channel (the device's frame) in the host's data",
          static_cast<int>(count), static_cast<int>(device.samplesPerChannel));
      continue;
    }
    const int32_t channels = catalogue[devicePosition].channelCount;
    if (count > 0 && values == nullptr) {
      const FrameHandOff::Slot afterTheFrameInFlight = device.stream.handOff.Take();
      if (!afterTheFrameInFlight) return;  // Shutdown: nothing more is passed over
      device.stream.DropFrame(
          DeviceFault::kMissingValues, channels > 0 ? count / channels : 0,
          "a frame counted %d values but brought none; such frames are dropped, each leaving a gap of its samples in "
          "the host's data (later samples keep their time)",
          static_cast<int>(count));
      continue;
    }
    // A cancelled hand-off means the cycle ends: no device after it gets the
    // frame either, however soon its own hand-off is cancelled.
    if (!HandOverBlock(device, count > 0 ? values + blockStart : nullptr, count, channels)) return;
  }
}

void JoinDeliveries(const DeviceVector& devices) noexcept {
  for (const auto& device : devices) device->stream.handOff.JoinDeliveries();
}
