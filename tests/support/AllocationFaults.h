// Allocations that fail on demand, for the test program that links
// AllocationFaults.cpp (which replaces the global operator new): on one
// chosen thread after a number of allocations that still succeed, or every
// allocation on the calling thread, or every allocation of the process.
// A failed allocation throws std::bad_alloc (the nothrow forms return null).
#pragma once

#include <cstdint>
#include <thread>

namespace allocation_faults {

// On `thread`, the next `skip` allocations succeed, the `count` after them
// fail (all of them from then on when `count` is negative).
void FailOn(std::thread::id thread, int64_t skip, int64_t count);
// Every allocation on the calling thread fails while `on`.
void FailOnThisThread(bool on);
// Every allocation of the process fails while `on`.
void FailEverywhere(bool on);
// Back to allocations that succeed; the failure count stays.
void Disarm();
int64_t Failures();

// Fails everywhere for as long as it lives.
class EverywhereScope {
 public:
  EverywhereScope() { FailEverywhere(true); }
  ~EverywhereScope() { FailEverywhere(false); }
  EverywhereScope(const EverywhereScope&) = delete;
  EverywhereScope& operator=(const EverywhereScope&) = delete;
};

}  // namespace allocation_faults
