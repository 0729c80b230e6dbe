// The global operator new of the program that links this file, counting as
// AllocationCount.h says. Memory comes from malloc, so the sanitizers still
// see every allocation.
#include "tests/support/AllocationCount.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Trivial thread-locals: usable from the first allocation of a thread to its
// last, with nothing to construct or destroy.
thread_local int64_t ownCount = 0;
// A depth rather than a flag, so that when an inner Ignored ends inside an outer one, the thread
// stays ignored.
thread_local int ignoredDepth = 0;
std::atomic<int64_t> counted{0};

// Both counts go up before memory is requested, so a request that then fails is counted too.
// ownCount also rises while the thread is ignored.
void* Allocate(std::size_t size, std::size_t alignment) {
  ++ownCount;
  if (ignoredDepth == 0) counted.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be taken below for running out of memory.
  if (size == 0) size = 1;
  void* memory = nullptr;
  // The plain forms pass 0 and so use malloc, which already aligns for max_align_t. A request for
  // 64 on a platform where that is 16 goes to posix_memalign.
  if (alignment <= alignof(std::max_align_t)) {
    memory = std::malloc(size);
  } else if (posix_memalign(&memory, alignment, size) != 0) {
    // posix_memalign reports failure by its return value and need not leave the pointer null.
    memory = nullptr;
  }
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

// The nothrow forms are noexcept, so an exception leaving them would end the program; it becomes
// null here.
void* AllocateOrNull(std::size_t size, std::size_t alignment) noexcept {
  try {
    return Allocate(size, alignment);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

namespace allocation_count {

int64_t OnThisThread() noexcept { return ownCount; }
int64_t Counted() noexcept { return counted.load(); }
// The depth belongs to the calling thread, so an Ignored must be destroyed on the thread that made
// it.
Ignored::Ignored() noexcept { ++ignoredDepth; }
Ignored::~Ignored() { --ignoredDepth; }

}  // namespace allocation_count

void* operator new(std::size_t size) { return Allocate(size, 0); }
void* operator new[](std::size_t size) { return Allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size, static_cast<std::size_t>(alignment));
}
// Memory from malloc and from posix_memalign is both released with free, so every form of delete
// can ignore the size and alignment it is given.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
