#include "host/PluginThread.h"

#include <algorithm>
#include <mutex>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace {

constexpr size_t kMinimumDeliveryStack = size_t{1} << 20;

// The running threads of ours. Statically initialised and never destroyed,
// of fixed size: a start allocates and locks nothing. Far more entries than
// threads can run at once (an acquisition thread, two deliveries a device,
// and the few released ones still ending).
constexpr size_t kMostRunning = 1024;
constexpr uint64_t kReserved = ~uint64_t{0};  // no thread's identity: taken by a start, its thread not yet in
struct RunningThread {
  // Atomic: the thread's identity (0: free), taken by a start on any
  // thread, stored and cleared by the thread itself, compared by any.
  std::atomic<uint64_t> thread{0};
  // Atomic: its object, written by the start before the thread exists and
  // read by that thread only.
  std::atomic<PluginThread*> object{nullptr};
};
RunningThread running[kMostRunning];
// Atomic: entries ever taken, so a lookup reads no further; only grows.
std::atomic<size_t> entriesInUse{0};

size_t TakeEntry(PluginThread* object) noexcept {
  for (size_t i = 0; i < kMostRunning; ++i) {
    uint64_t free = 0;
    if (running[i].thread.load() != 0 || !running[i].thread.compare_exchange_strong(free, kReserved)) continue;
    running[i].object.store(object);
    size_t inUse = entriesInUse.load();
    while (inUse <= i && !entriesInUse.compare_exchange_weak(inUse, i + 1)) {
    }
    return i;
  }
  return kMostRunning;
}

}  // namespace

struct PluginThread::Launch {
  static void Run(PluginThread* self) noexcept {
    const size_t index = self->entryIndex.load();
    running[index].thread.store(CurrentThreadId());
    const Entry entry = self->entry;
    void* const argument = self->argument;
    // The entry may destroy the object (a device released by its own
    // delivery); it is not touched after.
    entry(argument);
    running[index].thread.store(0);
  }

#if defined(_WIN32)
  static DWORD WINAPI Main(LPVOID parameter) {
    auto* self = static_cast<PluginThread*>(parameter);
    const HMODULE module = static_cast<HMODULE>(self->module);
    Run(self);
    // The last instruction of ours this thread runs: the reference it held
    // keeps the code mapped until here, also when the host has unloaded it.
    ::FreeLibraryAndExitThread(module, 0);
    return 0;
  }
#else
  static void* Main(void* parameter) {
    auto* self = static_cast<PluginThread*>(parameter);
    self->handle.store(static_cast<uintptr_t>(::pthread_self()));
    Run(self);
    return nullptr;
  }
#endif
};

size_t PluginThread::CurrentEntry() noexcept {
  const uint64_t self = CurrentThreadId();
  const size_t inUse = entriesInUse.load();
  for (size_t i = 0; i < inUse; ++i) {
    if (running[i].thread.load() == self) return i;
  }
  return kMostRunning;
}

PluginThread* PluginThread::Current() noexcept {
  const size_t index = CurrentEntry();
  if (index == kMostRunning) return nullptr;
  PluginThread* const object = running[index].object.load();
  // Once released, the object could be started again, and then belongs to
  // the thread of its newer entry.
  return object->entryIndex.load() == index ? object : nullptr;
}

bool PluginThread::Ours() noexcept { return CurrentEntry() != kMostRunning; }

void PluginThread::ReleaseCurrent() noexcept {
  PluginThread* const self = Current();
  int expected = kRunning;
  if (self != nullptr && self->state.compare_exchange_strong(expected, kReleased)) self->RecordReleased();
}

bool PluginThread::Join() noexcept {
  if (state.load() != kRunning) return true;
  if (IsCurrent()) return false;
  WaitForEnd();
  state.store(kIdle);
  return true;
}

#if defined(_WIN32)

PluginThread::~PluginThread() {
  if (handle.load() != 0) ::CloseHandle(reinterpret_cast<HANDLE>(handle.load()));
}

bool PluginThread::Start(Entry startEntry, void* startArgument, size_t stackBytes) noexcept {
  if (state.load() == kRunning) return false;
  if (handle.load() != 0) ::CloseHandle(reinterpret_cast<HANDLE>(handle.exchange(0)));
  HMODULE self = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&Launch::Main), &self)) {
    return false;
  }
  const size_t index = TakeEntry(this);
  if (index == kMostRunning) {
    ::FreeLibrary(self);
    return false;
  }
  entry = startEntry;
  argument = startArgument;
  module = self;
  entryIndex.store(index);
  state.store(kRunning);
  // Suspended until its handle is stored, so that nothing it does can come first.
  DWORD id = 0;
  HANDLE thread = ::CreateThread(nullptr, stackBytes, &Launch::Main, this,
                                 CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
  if (thread == nullptr) {
    state.store(kIdle);
    running[index].thread.store(0);
    ::FreeLibrary(self);
    return false;
  }
  handle.store(reinterpret_cast<uintptr_t>(thread));
  ::ResumeThread(thread);
  return true;
}

void PluginThread::WaitForEnd() noexcept {
  ::WaitForSingleObject(reinterpret_cast<HANDLE>(handle.load()), INFINITE);
  ::CloseHandle(reinterpret_cast<HANDLE>(handle.exchange(0)));
}

uint64_t PluginThread::CurrentThreadId() noexcept { return static_cast<uint64_t>(::GetCurrentThreadId()); }

// A released thread holds its own reference to the module, so nothing needs
// to wait for it before the code goes.
void PluginThread::RecordReleased() noexcept {}

void PluginThread::JoinReleased() noexcept {}

size_t PluginThread::DeliveryStackBytes() noexcept {
  // A thread started with the default gets the host program's stack reserve.
  const auto* image = reinterpret_cast<const unsigned char*>(::GetModuleHandleW(nullptr));
  size_t platformDefault = 0;
  if (image != nullptr) {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
    platformDefault = static_cast<size_t>(nt->OptionalHeader.SizeOfStackReserve);
  }
  return std::max(kMinimumDeliveryStack, platformDefault);
}

#else

namespace {

// Released threads not yet joined. Statically initialised, never destroyed,
// and of fixed size: releasing allocates nothing. Only a thread that runs
// Shutdown from a callback is ever released, so a handful is plenty; past
// that a thread is detached instead.
constexpr size_t kMaxReleased = 64;
std::mutex releasedLock;  // guards released and releasedCount
pthread_t released[kMaxReleased];
size_t releasedCount = 0;

}  // namespace

PluginThread::~PluginThread() {
  if (state.load() == kRunning) ::pthread_detach(static_cast<pthread_t>(handle.load()));
}

bool PluginThread::Start(Entry startEntry, void* startArgument, size_t stackBytes) noexcept {
  if (state.load() == kRunning) return false;
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return false;
  if (stackBytes != 0) ::pthread_attr_setstacksize(&attributes, stackBytes);
  const size_t index = TakeEntry(this);
  if (index == kMostRunning) {
    ::pthread_attr_destroy(&attributes);
    return false;
  }
  entry = startEntry;
  argument = startArgument;
  entryIndex.store(index);
  state.store(kRunning);
  pthread_t thread;
  const int failed = ::pthread_create(&thread, &attributes, &Launch::Main, this);
  ::pthread_attr_destroy(&attributes);
  if (failed != 0) {
    state.store(kIdle);
    running[index].thread.store(0);
    return false;
  }
  handle.store(static_cast<uintptr_t>(thread));
  return true;
}

void PluginThread::WaitForEnd() noexcept { ::pthread_join(static_cast<pthread_t>(handle.load()), nullptr); }

uint64_t PluginThread::CurrentThreadId() noexcept {
  static_assert(sizeof(pthread_t) <= sizeof(uint64_t), "pthread_t is compared as a number");
  return static_cast<uint64_t>(::pthread_self());
}

void PluginThread::RecordReleased() noexcept {
  try {
    std::lock_guard<std::mutex> lock(releasedLock);
    if (releasedCount < kMaxReleased) {
      released[releasedCount++] = ::pthread_self();
      return;
    }
  } catch (...) {
  }
  ::pthread_detach(::pthread_self());
}

void PluginThread::JoinReleased() noexcept {
  pthread_t joining[kMaxReleased];
  size_t count = 0;
  const pthread_t self = ::pthread_self();
  try {
    std::lock_guard<std::mutex> lock(releasedLock);
    size_t kept = 0;
    for (size_t i = 0; i < releasedCount; ++i) {
      if (::pthread_equal(released[i], self)) {
        released[kept++] = released[i];
      } else {
        joining[count++] = released[i];
      }
    }
    releasedCount = kept;
  } catch (...) {
    return;
  }
  for (size_t i = 0; i < count; ++i) ::pthread_join(joining[i], nullptr);
}

size_t PluginThread::DeliveryStackBytes() noexcept {
  size_t platformDefault = 0;
  pthread_attr_t attributes;
  if (::pthread_getattr_default_np(&attributes) == 0) {
    ::pthread_attr_getstacksize(&attributes, &platformDefault);
    ::pthread_attr_destroy(&attributes);
  }
  return std::max(kMinimumDeliveryStack, platformDefault);
}

#endif
