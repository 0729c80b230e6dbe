// A small value that one thread writes and any thread reads whole, without a
// lock: a sequence count around each write tells a reader that a write came
// between its reads, and it reads again. For figures the acquisition thread
// keeps and a host call reports (a trial's account), where a torn read would
// mix two moments into one false figure.
//
// T is trivially copyable. One writer at a time; readers on any thread.
// Nothing here allocates, locks or throws.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <type_traits>

template <class T>
class Published {
  static_assert(std::is_trivially_copyable<T>::value, "a published value is copied word by word");

 public:
  explicit Published(const T& initial = T()) noexcept { Write(initial); }

  void Write(const T& value) noexcept {
    std::array<uint64_t, kWords> raw{};
    std::memcpy(raw.data(), &value, sizeof value);
    const uint64_t at = sequence.load(std::memory_order_relaxed);
    sequence.store(at + 1, std::memory_order_relaxed);
    // Release on each word keeps the odd count before it: a reader that
    // sees a word of this write sees the write under way.
    for (size_t i = 0; i < kWords; ++i) words[i].store(raw[i], std::memory_order_release);
    sequence.store(at + 2, std::memory_order_release);
  }

  T Read() const noexcept {
    std::array<uint64_t, kWords> raw{};
    for (int tries = 0;; ++tries) {
      const uint64_t before = sequence.load(std::memory_order_acquire);
      // Acquire on each word keeps the second read of the count after it.
      for (size_t i = 0; i < kWords; ++i) raw[i] = words[i].load(std::memory_order_acquire);
      if ((before & 1) == 0 && sequence.load(std::memory_order_relaxed) == before) break;
      // The writer was preempted inside a write: let it finish.
      if (tries >= 16) std::this_thread::yield();
    }
    T value;
    std::memcpy(static_cast<void*>(&value), raw.data(), sizeof value);
    return value;
  }

 private:
  static constexpr size_t kWords = (sizeof(T) + sizeof(uint64_t) - 1) / sizeof(uint64_t);
  // Atomic, as every word: odd while a write is under way.
  std::atomic<uint64_t> sequence{0};
  std::array<std::atomic<uint64_t>, kWords> words{};
};
