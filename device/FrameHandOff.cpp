#include "device/FrameHandOff.h"

FrameHandOff::Slot::~Slot() {
  if (handOff != nullptr) handOff->Free();
}

FrameHandOff::~FrameHandOff() { JoinDeliveries(); }

FrameHandOff::Slot FrameHandOff::Take() noexcept { return slot.Wait() ? Slot(this) : Slot(); }

bool FrameHandOff::Deliver(Slot taken, PluginThread::Entry deliver, void* argument) noexcept {
  static const size_t stackBytes = PluginThread::DeliveryStackBytes();
  PluginThread& thread = deliveries[next];
  if (!thread.Start(deliver, argument, stackBytes)) return false;  // `taken` frees the slot
  taken.handOff = nullptr;
  next ^= 1;
  // The previous delivery freed the slot this frame took: it is past its last
  // use of the device, and its thread is collected here.
  deliveries[next].Join();
  return true;
}

boost::shared_ptr<void> FrameHandOff::Delivered() noexcept {
  boost::shared_ptr<void> owner = std::move(frame.owner);
  Free();
  return owner;
}

void FrameHandOff::Free() noexcept {
  frame.buffer.reset();
  frame.owner.reset();
  slot.Notify();
}

void FrameHandOff::JoinDeliveries() noexcept {
  for (PluginThread& thread : deliveries) thread.Join();
}
