// A small counting semaphore: the frame hand-off slot of a device. The
// acquisition thread takes the slot (Wait) before it fills the device's frame;
// the delivery thread gives it back (Notify) once the host has the frame.
#pragma once

#include <cstdint>

#include <boost/core/noncopyable.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

class Semaphore : private boost::noncopyable {
 public:
  explicit Semaphore(int32_t initialSlots) : freeSlots(initialSlots) {}
  ~Semaphore();

  // Blocks without time limit until a slot is free, then takes it.
  void Wait();
  // Frees one slot and wakes one waiter. Only the acquisition thread ever
  // waits, so one wake-up is enough.
  void Notify();

 private:
  int32_t freeSlots;                   // guarded by mutex
  boost::mutex mutex;                  // guards freeSlots and nothing else
  boost::condition_variable slotFreed; // used with mutex
};
