// One cycle of the plug-in's life: from the start of acquisition (or from
// the last Shutdown) to the Shutdown or unload that ends it. Its state is
// the one thing every thread of ours asks before it calls out of the
// plug-in: the acquisition thread before it calls the interop library or the
// host, a device before it logs.
//
//   open --(Shutdown, unload)--> claimed --> stopping --(library stopped, threads joined)--> closed
//   open --(process exit on a thread of ours)-----------------------------------------> closed
//
// Claimed is still open for the cycle's threads: the one caller that claimed
// the end releases its own thread first, if it is one of ours, so that no
// thread that leaves the cycle joins it before it is released.
//
// Only the lifecycle (acquisition/Lifecycle.h) moves it on; the acquisition
// run and the devices of the cycle share it, so a thread of ours that still
// finishes with them after Shutdown (the one whose callback ran it) finds it
// closed and calls out no more. Nothing here throws or allocates.
#pragma once

#include <atomic>
#include <cstdint>

#include <boost/core/noncopyable.hpp>

class Cycle : private boost::noncopyable {
 public:
  // What the acquisition thread does with the interop library as it leaves.
  enum class Ending : int32_t {
    kUnload,    // the library's clean-up without Shutdown: kavren_stop only
    kShutdown,  // kavren_stop as it leaves, then Shutdown's kavren_stop and kavren_close
    kAbandon,   // the process exits: nothing
  };

  // The acquisition thread may poll, configure and hand frames over.
  bool Open() const noexcept { return Phase(word.load()) <= kClaimed; }
  // An end was claimed and has not closed the cycle yet.
  bool EndUnderWay() const noexcept {
    const int32_t phase = Phase(word.load());
    return phase == kClaimed || phase == kStopping;
  }
  // Nothing of the cycle may reach the host or the interop library again.
  bool Closed() const noexcept { return Phase(word.load()) == kClosed; }
  // Once the cycle has left open: how it ends.
  Ending HowItEnds() const noexcept { return static_cast<Ending>(word.load() & kEndingMask); }

  // The lifecycle's transitions. Claim is true for the one caller that may
  // end the cycle; the ending moves with the phase, in one word. Then, once
  // that caller is ready, BeginToStop: the cycle is no longer open.
  bool Claim(Ending how) noexcept {
    int32_t expected = kOpen;
    return word.compare_exchange_strong(expected, kClaimed | static_cast<int32_t>(how));
  }
  void BeginToStop() noexcept { word.store(kStopping | (word.load() & kEndingMask)); }
  void Close() noexcept { word.store(kClosed | (word.load() & kEndingMask)); }
  void Abandon() noexcept { word.store(kClosed | static_cast<int32_t>(Ending::kAbandon)); }

 private:
  static constexpr int32_t kEndingMask = 0x3;
  static constexpr int32_t kOpen = 0x0, kClaimed = 0x4, kStopping = 0x8, kClosed = 0xc;
  static int32_t Phase(int32_t w) noexcept { return w & ~kEndingMask; }

  // Atomic: the phase and the ending, moved on by the lifecycle on any
  // thread, read by every thread of the cycle.
  std::atomic<int32_t> word{kOpen};
};
