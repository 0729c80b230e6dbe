// The interop library the plug-in is linked against.
//
// Where the build delay-loads it (KAVREN_INTEROP_DELAY_LOADED: the Microsoft
// ABI builds), the library is looked for at the host's first call, in the
// .vdd's own folder first and then by the standard search order, whatever
// flags the host loaded the plug-in with. A library that is missing or lacks
// one of the seven functions leaves the plug-in loaded as a system without
// sensors: one line for the host's log, no device, no call of the library.
// Elsewhere the loader binds the library with the plug-in (the run path
// $ORIGIN on Linux, the process's search order with MinGW) and it is always
// usable.
#include "interop/InteropApi.h"

#include <new>

#if defined(KAVREN_INTEROP_DELAY_LOADED)
#include <atomic>
#include <string>

#include <windows.h>
#endif

namespace {

#if defined(KAVREN_INTEROP_DELAY_LOADED)

constexpr const char* kFunctions[] = {"kavren_initialize", "kavren_infoRequest", "kavren_configure", "kavren_start",
                                      "kavren_stop",       "kavren_close",       "kavren_pollData"};
constexpr wchar_t kLibraryName[] = L"KavrenAPI_Interop.dll";

// Stored once on the host thread of the first call, before any thread of the
// plug-in exists; read by the delay-load helper on whichever thread calls the
// library first, and at unload: atomic.
std::atomic<HMODULE> foundLibrary{nullptr};

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &narrow[0], size, nullptr, nullptr);
  }
  return narrow;
}

std::wstring ModulePath(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// The folder of this .vdd, with its trailing separator; empty if unknown.
std::wstring OwnFolder() {
  HMODULE self = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&OwnFolder), &self)) {
    return {};
  }
  std::wstring path = ModulePath(self);
  const size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1);
}

// Empty when the library was found with all seven functions; otherwise the
// line that says what is missing and where it was looked for.
std::string FindLibrary() {
  const std::wstring folder = OwnFolder();
  HMODULE library = nullptr;
  // Altered search path: the library's own dependencies are then looked for
  // beside it too.
  if (!folder.empty())
    library = ::LoadLibraryExW((folder + kLibraryName).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (library == nullptr) library = ::LoadLibraryW(kLibraryName);
  const std::string tried = "KavrenAPI_Interop.dll (looked for in " +
                            (folder.empty() ? std::string("the plug-in's folder") : Narrow(folder)) +
                            ", then by the standard search order)";
  if (library == nullptr) {
    return "Kavren: cannot use " + tried + ": not found (error " + std::to_string(::GetLastError()) +
           "); no device is declared";
  }
  for (const char* function : kFunctions) {
    if (::GetProcAddress(library, function) == nullptr) {
      const std::string found = Narrow(ModulePath(library));
      ::FreeLibrary(library);
      return "Kavren: cannot use " + tried + ": " + found + " has no " + function + "; no device is declared";
    }
  }
  foundLibrary.store(library);
  return {};
}

#endif

class Linked final : public InteropApi {
 public:
#if defined(KAVREN_INTEROP_DELAY_LOADED)
  Linked() : unusable(FindLibrary()) {}
#endif

  const char* Initialize(KavrenMetadataBuf* metadata, int32_t mode, int32_t revision, bool enable) override {
    if (Unusable() != nullptr) return "";  // no entry: no sensor, no device
    return kavren_initialize(metadata, mode, revision, enable);
  }
  const char* InfoRequest(const char* id, int32_t code) override {
    if (Unusable() != nullptr) return "";
    return kavren_infoRequest(id, code);
  }
  bool Configure(bool mode, bool startTrigger, bool stopTrigger, bool triggerOutputs) override {
    if (Unusable() != nullptr) return false;
    return kavren_configure(mode, startTrigger, stopTrigger, triggerOutputs);
  }
  void Start() override {
    if (Unusable() == nullptr) kavren_start();
  }
  void Stop() override {
    if (Unusable() == nullptr) kavren_stop();
  }
  void Close() override {
    if (Unusable() == nullptr) kavren_close();
  }
  bool PollData(KavrenFrameBuf* frame) override { return Unusable() == nullptr && kavren_pollData(frame); }

  const char* Unusable() const noexcept override {
#if defined(KAVREN_INTEROP_DELAY_LOADED)
    return unusable.empty() ? nullptr : unusable.c_str();
#else
    return nullptr;
#endif
  }

 private:
#if defined(KAVREN_INTEROP_DELAY_LOADED)
  const std::string unusable;  // set at construction, read-only after: safe for every thread
#endif
};

}  // namespace

InteropApi& LinkedInterop() {
  // Never destroyed: the clean-up at unload stops acquisition, which calls
  // the library as it leaves, after the other statics have gone.
  alignas(Linked) static unsigned char storage[sizeof(Linked)];
  static Linked* const linked = new (storage) Linked;
  return *linked;
}

void ReleaseLinkedInterop() noexcept {
#if defined(KAVREN_INTEROP_DELAY_LOADED)
  // The reference the first call took. The delay-load helper took none: it
  // was handed this module.
  if (HMODULE library = foundLibrary.exchange(nullptr)) ::FreeLibrary(library);
#endif
}

#if defined(KAVREN_INTEROP_DELAY_LOADED)

namespace {

// The record the linker makes for a delay-loaded library (all fields are
// offsets from the image base).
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

}  // namespace

#if defined(KAVREN_OWN_DELAY_LOAD_HELPER)

// The runtime of this build has no delay-load helper: this one serves the one
// delay-loaded library. It is reached only after the first call found the
// library with every function, since nothing calls an unusable one.
extern "C" IMAGE_DOS_HEADER __ImageBase;

extern "C" FARPROC WINAPI __delayLoadHelper2(const DelayImportRecord* record, FARPROC* slot) {
  auto* const base = reinterpret_cast<unsigned char*>(&__ImageBase);
  auto* const addresses = reinterpret_cast<FARPROC*>(base + record->addressTable);
  const auto* const names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + record->nameTable);
  const IMAGE_THUNK_DATA& entry = names[slot - addresses];
  const HMODULE library = foundLibrary.load();
  FARPROC function = nullptr;
  if (library != nullptr) {
    if (IMAGE_SNAP_BY_ORDINAL(entry.u1.Ordinal)) {
      function = ::GetProcAddress(library, MAKEINTRESOURCEA(IMAGE_ORDINAL(entry.u1.Ordinal)));
    } else {
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + entry.u1.AddressOfData);
      function = ::GetProcAddress(library, reinterpret_cast<const char*>(byName->Name));
    }
  }
  if (function == nullptr) {
    // Never expected (see above); the code Microsoft's helper raises for a
    // library it cannot load, rather than a jump to address 0.
    ::RaiseException(0xC06D007EUL, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  }
  // Two threads resolving the same slot store the same value; an aligned
  // pointer store is atomic here.
  *reinterpret_cast<HMODULE*>(base + record->moduleHandle) = library;
  *slot = function;
  return function;
}

#else

// Microsoft's helper (delayimp.lib) asks this hook before it loads a library:
// it is handed the one the first call found, from the .vdd's folder.
namespace {

struct DelayLoadProcedure {
  BOOL byName;
  union {
    LPCSTR name;
    DWORD ordinal;
  };
};

struct DelayLoadInfo {
  DWORD size;
  const DelayImportRecord* record;
  FARPROC* slot;
  LPCSTR libraryName;
  DelayLoadProcedure procedure;
  HMODULE module;
  FARPROC function;
  DWORD lastError;
};

constexpr unsigned kBeforeLoadLibrary = 1;

FARPROC WINAPI DelayLoadHook(unsigned notice, DelayLoadInfo* info) {
  if (notice != kBeforeLoadLibrary || info == nullptr || info->libraryName == nullptr) return nullptr;
  if (::lstrcmpiA(info->libraryName, "KavrenAPI_Interop.dll") != 0) return nullptr;
  return reinterpret_cast<FARPROC>(foundLibrary.load());
}

}  // namespace

using DelayLoadHookFunction = FARPROC(WINAPI*)(unsigned, DelayLoadInfo*);
extern "C" const DelayLoadHookFunction __pfnDliNotifyHook2 = DelayLoadHook;

#endif
#endif
