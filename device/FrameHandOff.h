// The hand-off of one device's frames from the acquisition thread to
// delivery threads of their own: the slot, the frame it hands over, the
// buffer in flight and the delivery threads.
//
// The acquisition thread takes the slot (Take), fills the frame and starts a
// delivery (Deliver); the delivery writes the frame and ends with Delivered,
// which frees the slot. Every path frees the slot by construction: a taken
// Slot frees it when it goes out of scope unless a delivery took it over, and
// a delivery frees it whatever its write did. Nothing here throws or
// allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "device/FrameBuffer.h"
#include "device/Semaphore.h"
#include "host/PluginThread.h"

class FrameHandOff : private boost::noncopyable {
 public:
  // The frame handed over. Written by the acquisition thread while it holds
  // the slot, read by the delivery it starts; the thread start orders the two.
  struct Frame {
    int32_t samplesPerChannel = 0;
    int32_t valueCount = 0;
    // The frame's copy and its write use this buffer; it lives until the
    // write is done, whatever DeclareSession installs meanwhile.
    boost::shared_ptr<FrameBuffer> buffer;
    // A share in whatever the delivery works on (its device), held until
    // the delivery is done: nothing it uses dies under it, also when the
    // device is released while it runs.
    boost::shared_ptr<void> owner;
  };

  class Slot {
   public:
    Slot() = default;
    Slot(Slot&& other) noexcept : handOff(other.handOff) { other.handOff = nullptr; }
    Slot& operator=(Slot&&) = delete;
    ~Slot();
    explicit operator bool() const noexcept { return handOff != nullptr; }
    Frame& Fill() const noexcept { return handOff->frame; }

   private:
    friend class FrameHandOff;
    explicit Slot(FrameHandOff* handOff) : handOff(handOff) {}
    FrameHandOff* handOff = nullptr;
  };

  ~FrameHandOff();

  // Waits for the previous delivery to free the slot and takes it. Empty when
  // the hand-off is cancelled.
  Slot Take() noexcept;
  // Starts a delivery thread on `deliver(argument)`, which owns the slot from
  // then on and must end with Delivered. False when no thread could be
  // started; the slot is then freed here.
  bool Deliver(Slot slot, PluginThread::Entry deliver, void* argument) noexcept;

  // On the delivery thread: the frame to write, then the end of the
  // delivery, which frees the slot and hands back the frame's owner share
  // (the caller lets go of it after its last use of the device).
  const Frame& InFlight() const noexcept { return frame; }
  boost::shared_ptr<void> Delivered() noexcept;

  // The cycle ends: a Take waiting, or to come, returns empty until Resume
  // (a new run of acquisition over the same devices).
  void Cancel() noexcept { slot.Cancel(); }
  void Resume() noexcept { slot.Resume(); }
  // Waits for every delivery of the device to end, but the caller's own.
  void JoinDeliveries() noexcept;
  bool SlotFree() const noexcept { return slot.FreeSlots() > 0; }

 private:
  void Free() noexcept;

  Semaphore slot{1};
  Frame frame;  // handed over with the slot
  // Two, so that a new delivery starts before the previous one's thread is
  // collected: only the slot holds a frame back, never a join. Acquisition
  // thread only, but for the joins of Stop and Shutdown once it is stopped.
  PluginThread deliveries[2];
  size_t next = 0;
};
