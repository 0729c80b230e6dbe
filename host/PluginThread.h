// The plug-in's own threads in the host's process.
//
// Every thread the plug-in starts holds its own reference to the plug-in's
// module while it runs and drops it as its very last act (on Windows,
// FreeLibraryAndExitThread), so a host that unloads the library while one of
// our threads runs only drops the host's own reference: the code stays mapped
// until the last of our threads has left it, and after a proper Shutdown the
// module unloads as usual. On Linux, dlclose runs the library's clean-up
// without holding thread exits back, and that clean-up joins our threads
// before the code goes.
//
// Starting allocates nothing and never throws: a thread that cannot be
// started is reported as false. A thread is joined by the one object that
// started it, or released to end by itself (when it is the thread that asks,
// as when the host calls Shutdown from a callback on it); released threads
// are joined later by JoinReleased, before a new acquisition starts and at
// unload, so that none outlives the code it runs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

class PluginThread {
 public:
  using Entry = void (*)(void* argument) noexcept;

  PluginThread() = default;
  // Waits for nothing: a thread still running is left to end by itself.
  ~PluginThread();
  PluginThread(const PluginThread&) = delete;
  PluginThread& operator=(const PluginThread&) = delete;

  // Starts `entry(argument)` on a new thread with a stack of `stackBytes`
  // (0: the platform's default). False when no thread could be started.
  bool Start(Entry entry, void* argument, size_t stackBytes) noexcept;
  // Waits until the thread has ended. Nothing when none runs, when it was
  // released, or when the caller is the thread itself (which cannot wait
  // for its own end: a later Join from another thread does).
  void Join() noexcept;
  // A started thread that is neither joined nor released.
  bool Joinable() const noexcept { return state.load() == kRunning; }
  // This object's thread is the calling thread.
  bool IsCurrent() const noexcept;
  // Releases this object's thread when it is the calling thread: nobody
  // joins it through the object any more (its owner may be waiting for the
  // caller), and it ends by itself; JoinReleased waits for it. True when it
  // was released.
  bool ReleaseIfCurrent() noexcept;

  // The calling thread's identity, never 0; compared, never dereferenced.
  // No thread_local: a thread's own storage races with its exit under
  // ThreadSanitizer and costs handles under MinGW's thread runtime.
  static uint64_t CurrentThreadId() noexcept;
  // Joins every released thread that has not been joined, but the caller.
  static void JoinReleased() noexcept;

  // At least 1 MiB, and the platform's default thread stack where that is
  // larger: the host runs its own WriteFrame on a delivery thread and may use
  // as much stack as its platform gives any thread.
  static size_t DeliveryStackBytes() noexcept;

 private:
  enum State : int { kIdle, kRunning, kReleased };

  struct Launch;
  friend struct Launch;

  // Written by Start before the thread exists, read by the thread as it
  // begins; the object is not restarted before it is joined.
  Entry entry = nullptr;
  void* argument = nullptr;
  void* module = nullptr;  // Windows: the module reference the thread holds
  // The platform's handle, for Join (on Windows closed by Join, the next
  // Start or the destructor, never waited for there). Atomic: stored before
  // the entry runs, so that a thread that learns of this one through it can
  // join it: by Start (Windows: the thread still suspended), and by the
  // thread itself as it begins (Linux: pthread_create hands it back only
  // after the thread may run).
  std::atomic<uintptr_t> handle{0};
  // Atomic: stored by the thread itself as it begins (cleared by Start
  // before), compared by any thread asking IsCurrent.
  std::atomic<uint64_t> runningOn{0};
  // Atomic: ReleaseIfCurrent comes from the thread itself while its owner may
  // be about to join it.
  std::atomic<int> state{kIdle};
};
