// A small counting semaphore: the frame hand-off slot of a device. The
// acquisition thread takes the slot (Wait) before it fills the device's frame;
// the delivery thread gives it back (Notify) once the host has the frame.
// It is the one mechanism that keeps at most one frame of a device in flight.
//
// Nothing here throws. A wait can be cancelled (Shutdown wakes the
// acquisition thread out of it); the count is also readable without the
// lock, and a waiter looks at it again at least every kRecheck, so a slot
// freed when the lock or the wake-up failed is still found.
#pragma once

#include <atomic>
#include <cstdint>

#include <boost/chrono.hpp>
#include <boost/core/noncopyable.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

class Semaphore : private boost::noncopyable {
 public:
  explicit Semaphore(int32_t initialSlots) : freeSlots(initialSlots) {}
  ~Semaphore();

  // Blocks without time limit until a slot is free, then takes it: true. False,
  // with no slot taken, once the semaphore is cancelled.
  bool Wait() noexcept;
  // Frees one slot and wakes one waiter. Only the acquisition thread ever
  // waits, so one wake-up is enough.
  void Notify() noexcept;
  // Wakes every waiter and makes waits fail until Resume.
  void Cancel() noexcept;
  void Resume() noexcept;
  int32_t FreeSlots() const noexcept { return freeSlots.load(); }

  static constexpr boost::chrono::milliseconds kRecheck{100};

 private:
  // Changed under mutex; atomic so that a waiter can see it when a wake-up was lost.
  std::atomic<int32_t> freeSlots;
  std::atomic<bool> cancelled{false};   // set and cleared under mutex
  boost::mutex mutex;                   // guards changes of freeSlots and cancelled
  boost::condition_variable slotFreed;  // used with mutex
};
