// Faults that a device reports once: the first occurrence of each kind is
// logged, later ones only counted, so a fault that repeats every frame does
// not flood the host's log.
#pragma once

#include <atomic>
#include <cstdint>

enum class DeviceFault : uint32_t {
  kSamplePeriod = 1u << 0,        // TickRate / sampleRate does not give a usable period
  kBufferAllocation = 1u << 1,    // a session's new buffer could not be allocated
  kOversizedFrame = 1u << 2,      // a frame brought more values than the buffer held
  kNegativeCount = 1u << 3,       // the interop library reported a negative count
  kMissingValues = 1u << 4,       // a count without values behind it
  kDeliveryThread = 1u << 5,      // a delivery thread could not be started
  kWriteFrameThrew = 1u << 6,     // the host's WriteFrame threw
  kFrameMemory = 1u << 7,         // no memory for a buffer that a frame outgrew
  kReadParameterThrew = 1u << 8,  // the host's ReadParameter threw
  kNotifyThrew = 1u << 9,         // the host's NotifyStatusChanged threw
};

class FaultsOnce {
 public:
  // True the first time `fault` is seen.
  bool First(DeviceFault fault) noexcept {
    const uint32_t bit = static_cast<uint32_t>(fault);
    return (seen.fetch_or(bit, std::memory_order_relaxed) & bit) == 0;
  }

 private:
  std::atomic<uint32_t> seen{0};  // atomic: set from host, acquisition and delivery threads
};
