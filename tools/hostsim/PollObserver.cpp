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
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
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

namespace {

// A delay-loaded library's record in the plug-in (offsets from its base).
struct DelayImportRecord {
  DWORD attributes;
  DWORD libraryName;
  DWORD moduleHandle;
  DWORD addressTable;
  DWORD nameTable;
  DWORD boundAddressTable;
  DWORD unloadAddressTable;
  DWORD timeStamp;
};

// The slot of kavren_pollData in one library's table of names and addresses;
// null when that table has no such name.
IMAGE_THUNK_DATA* PollSlot(unsigned char* base, DWORD namesOffset, DWORD slotsOffset) {
  if (namesOffset == 0 || slotsOffset == 0) return nullptr;  // no names left to find it by
  auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + namesOffset);
  auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + slotsOffset);
  for (; names->u1.AddressOfData != 0; ++names, ++slots) {
    if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
    const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
    if (std::strcmp(reinterpret_cast<const char*>(byName->Name), "kavren_pollData") == 0) return slots;
  }
  return nullptr;
}

bool Redirect(IMAGE_THUNK_DATA* slot) {
  DWORD previous = 0;
  if (!::VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &previous)) return false;
  slot->u1.Function = reinterpret_cast<ULONG_PTR>(&PollObserver::ObservedPoll);
  ::VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, previous, &previous);
  return true;
}

bool IsInteropLibrary(const unsigned char* base, DWORD nameOffset) {
  return nameOffset != 0 &&
         _stricmp(reinterpret_cast<const char*>(base + nameOffset), InteropLibraryFileName().c_str()) == 0;
}

}  // namespace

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
  if (imports.VirtualAddress != 0) {
    for (auto* library = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         library->Name != 0; ++library) {
      if (!IsInteropLibrary(base, library->Name)) continue;
      IMAGE_THUNK_DATA* slot = PollSlot(base, library->OriginalFirstThunk, library->FirstThunk);
      if (slot == nullptr) return false;
      // Bound at load: the slot holds the library's own function.
      libraryPoll.store(reinterpret_cast<PollFunction>(slot->u1.Function));
      return Redirect(slot);
    }
  }
  // Delay-loaded: the slot holds the linker's stub, which would load the
  // library and overwrite the slot. The poll finds the library's function
  // itself at its first call, when the plug-in has loaded the library.
  const IMAGE_DATA_DIRECTORY& delayed = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
  if (delayed.VirtualAddress == 0) return false;
  for (auto* library = reinterpret_cast<const DelayImportRecord*>(base + delayed.VirtualAddress);
       library->libraryName != 0; ++library) {
    if (!IsInteropLibrary(base, library->libraryName)) continue;
    IMAGE_THUNK_DATA* slot = PollSlot(base, library->nameTable, library->addressTable);
    return slot != nullptr && Redirect(slot);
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
