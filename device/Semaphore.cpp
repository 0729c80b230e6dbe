#include "device/Semaphore.h"

// Members go in reverse order: the condition variable, then the mutex.
Semaphore::~Semaphore() = default;

void Semaphore::Wait() {
  boost::unique_lock<boost::mutex> lock(mutex);
  while (freeSlots == 0) slotFreed.wait(lock);
  --freeSlots;
}

void Semaphore::Notify() {
  boost::unique_lock<boost::mutex> lock(mutex);
  ++freeSlots;
  slotFreed.notify_one();
}
