#include "tools/hostsim/PollObserver.h"

#include <atomic>
#include <chrono>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace hostsim {
namespace {

using PollFunction = bool (*)(KavrenFrameBuf*);

// Set by Install before the plug-in's first poll, read on its acquisition
// thread: atomic.
std::atomic<PollFunction> libraryPoll{nullptr};
std::atomic<int64_t> latestFramePoll{0};  // written on the acquisition thread, read on the writers'
std::atomic<int64_t> framePolls{0};

int64_t SteadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool PollObserver::ObservedPoll(KavrenFrameBuf* frame) {
  PollFunction poll = libraryPoll.load();
  if (poll == nullptr) {
    // Bound to us without an Install: find the library's own all the same.
    LoadedLibrary interop = LoadedLibrary::FindAlreadyLoaded(InteropLibraryFileName());
    poll = reinterpret_cast<PollFunction>(interop.Symbol("kavren_pollData"));
    if (poll == nullptr || poll == &ObservedPoll) return false;
    libraryPoll.store(poll);
  }
  const bool handedOut = poll(frame);
  if (handedOut) {
    latestFramePoll.store(SteadyNanos());
    framePolls.fetch_add(1);
  }
  return handedOut;
}

#if defined(_WIN32)

bool PollObserver::Install(const LoadedLibrary& plugin) {
  // A library of an earlier load may be gone: nothing of it is kept.
  libraryPoll.store(nullptr);
  latestFramePoll.store(0);
  framePolls.store(0);
  auto* base = static_cast<unsigned char*>(plugin.NativeHandle());
  if (base == nullptr) return false;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return false;
  for (auto* library = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       library->Name != 0; ++library) {
    if (_stricmp(reinterpret_cast<const char*>(base + library->Name), InteropLibraryFileName().c_str()) != 0)
      continue;
    if (library->OriginalFirstThunk == 0) return false;  // no names left to find it by
    auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), "kavren_pollData") != 0) continue;
      libraryPoll.store(reinterpret_cast<PollFunction>(slots->u1.Function));
      DWORD previous = 0;
      if (!::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &previous))
        return false;
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(&PollObserver::ObservedPoll);
      ::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, previous, &previous);
      return true;
    }
  }
  return false;
}

#else

bool PollObserver::Install(const LoadedLibrary& plugin) {
  // A library of an earlier load may be gone: nothing of it is kept.
  libraryPoll.store(nullptr);
  latestFramePoll.store(0);
  framePolls.store(0);
  LoadedLibrary interop = LoadedLibrary::FindAlreadyLoaded(InteropLibraryFileName());
  if (!plugin.IsOpen() || !interop.IsOpen()) return false;
  // The library's own, looked up in the library itself; the one the plug-in
  // is bound to is the program's, found first, when the program exports it.
  void* own = interop.Symbol("kavren_pollData");
  void* bound = ::dlsym(RTLD_DEFAULT, "kavren_pollData");
  if (own == nullptr || bound == nullptr || bound == own) return false;
  libraryPoll.store(reinterpret_cast<PollFunction>(own));
  // The plug-in keeps the library loaded while it is; the pointer is reset
  // at the next Install.
  return true;
}

#endif

int64_t PollObserver::LatestFramePollNanos() { return latestFramePoll.load(); }
int64_t PollObserver::FramePolls() { return framePolls.load(); }

}  // namespace hostsim

