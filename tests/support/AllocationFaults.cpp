// The global operator new of the program that links this file, with the
// failures of AllocationFaults.h. Memory comes from malloc, so the
// sanitizers still see every allocation.
#include "tests/support/AllocationFaults.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> targeted{false};
std::atomic<std::thread::id> target{};
std::atomic<int64_t> skipLeft{0};
std::atomic<int64_t> failLeft{0};
std::atomic<bool> everywhere{false};
std::atomic<int64_t> failures{0};
// Thread-local, so it needs no atomic: each thread reads and sets its own copy.
thread_local bool thisThread = false;

// The two unconditional modes come first and use up none of the targeted counts. For FailOn with
// skip 2 and count 1, the target's first two allocations succeed, the third fails and the fourth
// succeeds again.
bool ShouldFail() noexcept {
  if (thisThread || everywhere.load(std::memory_order_relaxed)) return true;
  if (!targeted.load(std::memory_order_relaxed) || target.load() != std::this_thread::get_id()) return false;
  // fetch_sub returns the value before the subtraction, so a skip of 1 lets exactly one allocation
  // through. The load in front keeps the counter from sinking below zero on later calls.
  if (skipLeft.load() > 0 && skipLeft.fetch_sub(1) > 0) return false;
  const int64_t left = failLeft.load();
  // A negative count is never decremented, so failures go on until the target is disarmed or set
  // anew.
  if (left < 0) return true;
  return left > 0 && failLeft.fetch_sub(1) > 0;
}

void* Allocate(std::size_t size, std::size_t alignment) {
  if (ShouldFail()) {
    // Counts just the failures made on demand; malloc running out of memory below throws without
    // being counted.
    failures.fetch_add(1);
    throw std::bad_alloc();
  }
  // Keeps a zero-sized request from getting a null that malloc may return without having failed.
  if (size == 0) size = 1;
  void* memory = nullptr;
  if (alignment <= alignof(std::max_align_t)) {
    memory = std::malloc(size);
  } else if (posix_memalign(&memory, alignment, size) != 0) {
    memory = nullptr;
  }
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

namespace allocation_faults {

// Replaces the earlier target and whatever was left of its counts; there is one target at a time.
void FailOn(std::thread::id thread, int64_t skip, int64_t count) {
  target.store(thread);
  skipLeft.store(skip);
  failLeft.store(count);
  targeted.store(true);
}
void FailOnThisThread(bool on) { thisThread = on; }
void FailEverywhere(bool on) { everywhere.store(on); }
// Leaves the skip and fail counts as they are, since they go unread while targeted is false.
// thisThread is cleared for the caller alone, so another thread that set its own must clear it
// itself.
void Disarm() {
  targeted.store(false);
  everywhere.store(false);
  thisThread = false;
}
int64_t Failures() { return failures.load(); }

}  // namespace allocation_faults

void* operator new(std::size_t size) { return Allocate(size, 0); }
void* operator new[](std::size_t size) { return Allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return Allocate(size, static_cast<std::size_t>(alignment));
}
// Turns both a failure on demand and a real one into null, as callers of the nothrow form expect.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size, 0);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size, 0);
  } catch (...) {
    return nullptr;
  }
}
// Deleting never consults the failure settings, so memory can be released while allocations are
// failing.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
