// The first-sample index of a device's next frame, and the restarts of that
// count, in one atomic word: the one mechanism that decides which count a
// frame belongs to. Every frame of the count moves it on by its samples, also
// one that never reaches the host, so that the next frame carries its true
// index and the host sees a gap, never a shift.
//
// OpenSession and SoftwareStart restart the count at 0 and begin a new
// epoch. A write reads the clock as it begins and takes its first-sample
// index from it; when it is done it moves the clock on by its samples, but
// only within the epoch it began in. So the first frame whose write begins
// after a restart carries index 0, and a write already under way at the
// restart keeps its old index and moves nothing of the new count.
//
// The word holds the epoch in its top 16 bits and the index in the lower 48:
// 2^48 samples per channel is over 4,000 years at 2 kHz, and a write would
// have to see exactly 65,536 restarts for an old epoch to come back.
#pragma once

#include <atomic>
#include <cstdint>

class SampleClock {
 public:
  struct Reading {
    uint64_t word;
    int64_t Index() const { return static_cast<int64_t>(word & kIndexMask); }
  };

  Reading Read() const noexcept { return Reading{word.load()}; }
  int64_t Index() const noexcept { return Read().Index(); }

  // OpenSession, SoftwareStart: index 0 in a new epoch.
  void Restart() noexcept {
    uint64_t seen = word.load();
    while (!word.compare_exchange_weak(seen, (seen & kEpochMask) + kEpochStep)) {
    }
  }
  // After a write that began at `began`: moves on by its samples, unless a
  // restart came since. Frames passed over meanwhile (Skip) add to it.
  void Advance(Reading began, int32_t samples) noexcept {
    uint64_t seen = word.load();
    while ((seen & kEpochMask) == (began.word & kEpochMask) &&
           !word.compare_exchange_weak(seen, Moved(seen, samples))) {
    }
  }
  // A frame of the current count that did not reach the host: its samples
  // still pass, so that the next frame carries its true index.
  void Skip(int32_t samples) noexcept {
    uint64_t seen = word.load();
    while (!word.compare_exchange_weak(seen, Moved(seen, samples))) {
    }
  }

 private:
  static constexpr uint64_t kIndexMask = (uint64_t{1} << 48) - 1;
  static constexpr uint64_t kEpochMask = ~kIndexMask;
  static constexpr uint64_t kEpochStep = uint64_t{1} << 48;

  static uint64_t Moved(uint64_t at, int32_t samples) {
    const uint64_t index = ((at & kIndexMask) + static_cast<uint64_t>(samples < 0 ? 0 : samples)) & kIndexMask;
    return (at & kEpochMask) | index;
  }

  // Atomic: restarted by host threads, moved on by the device's deliveries
  // (one at a time) and, for frames that never reach the host, by the
  // acquisition thread, also while a delivery is under way: moves add up.
  std::atomic<uint64_t> word{0};
};
