// Allocations counted by the calling thread, for the test program that links
// AllocationCount.cpp (which replaces the global operator new in every
// form): each thread counts its own, and every thread that is not ignored
// adds to one process-wide total, so that a test can tell what the
// plug-in's own threads allocated while frames streamed.
#pragma once

#include <cstdint>

namespace allocation_count {

// Allocations the calling thread has made so far.
int64_t OnThisThread() noexcept;
// Allocations made so far on every thread while it was not ignored.
int64_t Counted() noexcept;

// While it lives, the calling thread's allocations are left out of
// Counted(): the test's own thread, or a fake's work inside a host call.
class Ignored {
 public:
  Ignored() noexcept;
  ~Ignored();
  Ignored(const Ignored&) = delete;
  Ignored& operator=(const Ignored&) = delete;
};

}  // namespace allocation_count
