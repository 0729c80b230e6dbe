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

}  // namespace

struct PluginThread::Launch {
  static void Run(PluginThread* self) noexcept {
    self->runningOn.store(CurrentThreadId());
    const Entry entry = self->entry;
    void* const argument = self->argument;
    // The entry may destroy the object (a device released by its own
    // delivery); it is not touched after.
    entry(argument);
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

bool PluginThread::IsCurrent() const noexcept { return state.load() != kIdle && runningOn.load() == CurrentThreadId(); }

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
  entry = startEntry;
  argument = startArgument;
  module = self;
  runningOn.store(0);
  state.store(kRunning);
  // Suspended until its handle is stored, so that nothing it does can come first.
  DWORD id = 0;
  HANDLE thread = ::CreateThread(nullptr, stackBytes, &Launch::Main, this,
                                 CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
  if (thread == nullptr) {
    state.store(kIdle);
    ::FreeLibrary(self);
    return false;
  }
  handle.store(reinterpret_cast<uintptr_t>(thread));
  ::ResumeThread(thread);
  return true;
}

void PluginThread::Join() noexcept {
  if (state.load() != kRunning || IsCurrent()) return;
  ::WaitForSingleObject(reinterpret_cast<HANDLE>(handle.load()), INFINITE);
  ::CloseHandle(reinterpret_cast<HANDLE>(handle.exchange(0)));
  state.store(kIdle);
}

uint64_t PluginThread::CurrentThreadId() noexcept { return static_cast<uint64_t>(::GetCurrentThreadId()); }

// A released thread holds its own reference to the module, so nothing needs
// to wait for it before the code goes.
bool PluginThread::ReleaseIfCurrent() noexcept {
  if (!IsCurrent()) return false;
  state.store(kReleased);
  return true;
}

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
  entry = startEntry;
  argument = startArgument;
  runningOn.store(0);
  state.store(kRunning);
  pthread_t thread;
  const int failed = ::pthread_create(&thread, &attributes, &Launch::Main, this);
  ::pthread_attr_destroy(&attributes);
  if (failed != 0) {
    state.store(kIdle);
    return false;
  }
  handle.store(static_cast<uintptr_t>(thread));
  return true;
}

void PluginThread::Join() noexcept {
  if (state.load() != kRunning || IsCurrent()) return;
  ::pthread_join(static_cast<pthread_t>(handle.load()), nullptr);
  state.store(kIdle);
}

uint64_t PluginThread::CurrentThreadId() noexcept {
  static_assert(sizeof(pthread_t) <= sizeof(uint64_t), "pthread_t is compared as a number");
  return static_cast<uint64_t>(::pthread_self());
}

bool PluginThread::ReleaseIfCurrent() noexcept {
  if (!IsCurrent()) return false;
  state.store(kReleased);
  try {
    std::lock_guard<std::mutex> lock(releasedLock);
    if (releasedCount < kMaxReleased) {
      released[releasedCount++] = ::pthread_self();
      return true;
    }
  } catch (...) {
  }
  ::pthread_detach(::pthread_self());
  return true;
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
