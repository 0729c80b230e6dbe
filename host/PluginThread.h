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
//
// Each running thread of ours holds an entry in one fixed table, from just
// before its entry runs to just after: "is the caller one of ours, and
// which" is one lookup there, asked by the lifecycle and by Join, never per
// device or per run. A start that finds the table full fails as any other.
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
  // Waits until the thread has ended. True when it has, or none runs, or it
  // was released; false when the caller is the thread itself, which cannot
  // wait for its own end (a later Join from another thread does).
  bool Join() noexcept;
  // A started thread that is neither joined nor released.
  bool Joinable() const noexcept { return state.load() == kRunning; }
  // The thread released itself (ReleaseCurrent) and is not joined through
  // this object.
  bool Released() const noexcept { return state.load() == kReleased; }

  // The calling thread is one of ours: one the plug-in started, still in
  // its entry. One lookup, whichever object started it.
  static bool Ours() noexcept;
  // Releases the calling thread, when it is one of ours, to end by itself:
  // nobody joins it through its object any more (its owner may be waiting
  // for the caller), and JoinReleased waits for it. Nothing on another thread.
  static void ReleaseCurrent() noexcept;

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

  // The calling thread's entry in the table of running threads (the
  // table's size when it has none), and the object it runs on, unless that
  // was started again since: compared, and dereferenced only by that thread
  // while its entry runs, which its object outlives (a run holds itself, a
  // delivery its device).
  static size_t CurrentEntry() noexcept;
  static PluginThread* Current() noexcept;
  bool IsCurrent() const noexcept { return Current() == this; }
  void WaitForEnd() noexcept;      // the platform's join, once running
  void RecordReleased() noexcept;  // the platform's part of ReleaseCurrent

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
  // The entry of the running-thread table this object's last thread holds.
  // Atomic: written by Start, read by that thread's ReleaseCurrent.
  std::atomic<size_t> entryIndex{0};
  // Atomic: ReleaseCurrent comes from the thread itself while its owner may
  // be about to join it.
  std::atomic<int> state{kIdle};
};
