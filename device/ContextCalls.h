// The calls of ours under way on a device's host context, so that Attach can
// promise that no call reaches a context after Attach moved away from it.
//
// A call registers its thread before it loads the context and leaves when
// the call returns; Attach stores the new context, then waits until no
// other thread is inside a call that may have loaded the old one. Both sides
// are sequentially consistent: either the call sees the new context, or
// Attach sees the call. Attach never waits for its own thread, so a host
// that calls Attach from inside a call on that context (WriteFrame,
// ReadParameter) goes on at once; nor for a thread that is itself waiting in
// an Attach, so two writes that each attach the other's device do not wait
// for each other for ever (each such call is still under way, inside the
// host's own code, when the other's Attach returns). Nothing here allocates
// or throws.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <thread>

#include <boost/core/noncopyable.hpp>

#include "host/HostInterfaces.h"
#include "host/HostLog.h"
#include "host/PluginThread.h"

class ContextCalls : private boost::noncopyable {
 public:
  // One call on the context, from the load of the context to the call's end.
  class Call : private boost::noncopyable {
   public:
    Call(ContextCalls& calls, const std::atomic<MocapDigitalDevice::IDeviceContext*>& context) noexcept
        : entry(calls.Enter()), context(context.load()) {}
    ~Call() {
      if (entry != nullptr) entry->store(0);
    }
    // Null when the device is detached.
    MocapDigitalDevice::IDeviceContext* Context() const noexcept { return context; }

   private:
    std::atomic<uint64_t>* entry;
    MocapDigitalDevice::IDeviceContext* const context;
  };

  // After the context was replaced: returns once every call of another thread
  // that began before has returned. It waits for the host's own code (a
  // WriteFrame, ReadParameter or NotifyStatusChanged under way on another
  // thread), and for nothing of ours. Called from inside the host's Log,
  // this thread holds the log lock while it waits: a thread it waits for
  // that wants to log drops its line instead.
  void WaitForOtherThreads() const noexcept {
    const uint64_t self = PluginThread::CurrentThreadId();
    const Waiting waiting(self);
    std::optional<HostLog::HolderJoins> holderWaits;
    // Every entry's count first: a call that takes any entry after this has
    // loaded the new context, and is not waited for.
    uint64_t began[kEntries];
    for (size_t i = 0; i < kEntries; ++i) began[i] = calls[i].load();
    for (size_t i = 0; i < kEntries; ++i) {
      for (uint64_t caller = entries[i].load();
           caller != 0 && caller != self && calls[i].load() == began[i] && !Waiting::Is(caller);
           caller = entries[i].load()) {
        if (!holderWaits) holderWaits.emplace();
        std::this_thread::yield();
      }
    }
  }

 private:
  // A free entry for the calling thread. More calls at once than entries
  // (the host's threads and ours together) wait for one to free.
  std::atomic<uint64_t>* Enter() noexcept {
    const uint64_t self = PluginThread::CurrentThreadId();
    for (;;) {
      for (auto& entry : entries) {
        uint64_t none = 0;
        if (entry.load() == 0 && entry.compare_exchange_strong(none, self)) {
          calls[&entry - entries].fetch_add(1);
          return &entry;
        }
      }
      std::this_thread::yield();
    }
  }

  // The threads waiting in an Attach, of every device. A thread that finds
  // no free entry waits as if unlisted.
  class Waiting : private boost::noncopyable {
   public:
    explicit Waiting(uint64_t self) noexcept {
      for (auto& entry : waiters) {
        uint64_t none = 0;
        if (entry.compare_exchange_strong(none, self)) {
          taken = &entry;
          return;
        }
      }
    }
    ~Waiting() {
      if (taken != nullptr) taken->store(0);
    }
    static bool Is(uint64_t thread) noexcept {
      for (const auto& entry : waiters) {
        if (entry.load() == thread) return true;
      }
      return false;
    }

   private:
    static constexpr size_t kWaiters = 16;
    // Atomic: each holds the id of a thread waiting in an Attach, or 0.
    static inline std::atomic<uint64_t> waiters[kWaiters] = {};
    std::atomic<uint64_t>* taken = nullptr;
  };

  static constexpr size_t kEntries = 8;
  // Atomic: each holds the thread id of one call under way, or 0.
  std::atomic<uint64_t> entries[kEntries] = {};
  // Atomic: the calls each entry has taken, so that a wait ends with the call
  // it waits for even when the next call takes the same entry.
  std::atomic<uint64_t> calls[kEntries] = {};
};
