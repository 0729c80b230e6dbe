#include "device/Semaphore.h"

#include <chrono>
#include <thread>

// Members go in reverse order: the condition variable, then the mutex.
Semaphore::~Semaphore() = default;

bool Semaphore::Wait() noexcept {
  try {
    boost::unique_lock<boost::mutex> lock(mutex);
    while (freeSlots.load() == 0 && !cancelled.load()) slotFreed.wait_for(lock, kRecheck);
    if (cancelled.load()) return false;
    freeSlots.fetch_sub(1);
    return true;
  } catch (...) {
    // The lock failed: take the slot without it, as Notify frees it without
    // it when it must, or give up as though cancelled.
    for (int32_t free = freeSlots.load(); !cancelled.load();) {
      if (free > 0 && freeSlots.compare_exchange_weak(free, free - 1)) return true;
      if (free == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kRecheck.count()));
        free = freeSlots.load();
      }
    }
    return false;
  }
}

void Semaphore::Notify() noexcept {
  try {
    boost::unique_lock<boost::mutex> lock(mutex);
    freeSlots.fetch_add(1);
    slotFreed.notify_one();
  } catch (...) {
    // The slot must not stay taken: the waiter finds it at its next look.
    freeSlots.fetch_add(1);
  }
}

void Semaphore::Cancel() noexcept {
  try {
    boost::unique_lock<boost::mutex> lock(mutex);
    cancelled.store(true);
    slotFreed.notify_all();
  } catch (...) {
    cancelled.store(true);
  }
}

void Semaphore::Resume() noexcept {
  try {
    boost::unique_lock<boost::mutex> lock(mutex);
    cancelled.store(false);
  } catch (...) {
    cancelled.store(false);
  }
}
