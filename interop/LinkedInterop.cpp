// The interop library the plug-in is linked against.
//
// Where the build delay-loads it (KAVREN_INTEROP_DELAY_LOADED: the Microsoft
// ABI builds), the library is looked for at the host's first call, by full
// path only: beside the .vdd, then in the system folders, then in PATH's
// absolute folders, whatever flags the host loaded the plug-in with. The
// first copy found is the one used; a copy that is missing, fails to load or
// lacks one of the seven functions leaves the plug-in loaded as a system
// without sensors: one line for the host's log, no device, no call of the
// library. Elsewhere the loader binds the library with the plug-in (the run
// path $ORIGIN on Linux, the process's search order with MinGW) and it is
// always usable.
#include "interop/InteropApi.h"

#include <new>

#if defined(KAVREN_INTEROP_DELAY_LOADED)
#include <atomic>
#include <string>
#include <vector>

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

// Without a trailing separator, so that listed folders read as typed.
std::wstring WithoutSeparator(std::wstring folder) {
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return folder;
}

std::wstring SystemFolder(UINT(WINAPI* query)(LPWSTR, UINT)) {
  wchar_t buffer[MAX_PATH + 1];
  const UINT length = query(buffer, MAX_PATH + 1);
  return length == 0 || length > MAX_PATH ? std::wstring() : WithoutSeparator(std::wstring(buffer, length));
}

// A drive's root-based path or a UNC one. "C:x" and "\x" depend on the
// current drive or folder, as "." and "bin" do: a file planted there must
// never be what the host runs.
bool IsAbsoluteFolder(const std::wstring& folder) {
  const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (folder.size() >= 3 && ((folder[0] >= L'A' && folder[0] <= L'Z') || (folder[0] >= L'a' && folder[0] <= L'z')) &&
      folder[1] == L':' && separator(folder[2])) {
    return true;
  }
  return folder.size() >= 3 && separator(folder[0]) && separator(folder[1]) && !separator(folder[2]);
}

std::vector<std::wstring> AbsolutePathFolders() {
  std::vector<std::wstring> folders;
  const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size == 0) return folders;
  std::wstring path(size, L'\0');
  path.resize(::GetEnvironmentVariableW(L"PATH", &path[0], size));
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = path.find(L';', begin);
    if (end == std::wstring::npos) end = path.size();
    std::wstring entry = path.substr(begin, end - begin);
    if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"') entry = entry.substr(1, entry.size() - 2);
    if (IsAbsoluteFolder(entry)) folders.push_back(WithoutSeparator(entry));
    begin = end + 1;
  }
  return folders;
}

std::string Listed(const std::vector<std::wstring>& folders) {
  std::string text;
  for (const std::wstring& folder : folders) text += (text.empty() ? "" : ", ") + Narrow(folder);
  return text;
}

// The loader's error as a lab can act on it.
std::string LoadFailure(DWORD error) {
  const char* why = "the loader refused it";
  switch (error) {
    case ERROR_DLL_INIT_FAILED: why = "its initialisation failed"; break;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH: why = "it is not a DLL for this 64-bit process"; break;
    case ERROR_MOD_NOT_FOUND: why = "a DLL it needs was not found"; break;
    case ERROR_PROC_NOT_FOUND: why = "a DLL it needs lacks a function it imports"; break;
    case ERROR_ACCESS_DENIED: why = "access to it was denied"; break;
    case ERROR_INVALID_IMAGE_HASH: why = "its signature was refused"; break;
    default: break;
  }
  return "error " + std::to_string(error) + ": " + why;
}

// "file version A.B.C.D" from the DLL's version resource, or "no file
// version". version.dll is taken by full path from the system folder rather
// than imported: it is a name often planted beside programs, and an import
// would be looked for by the host's search order at load.
std::string FileVersion(const std::wstring& file) {
  using SizeFunction = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
  using InfoFunction = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
  using QueryFunction = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);
  const std::wstring system = SystemFolder(&::GetSystemDirectoryW);
  if (system.empty()) return "no file version";
  HMODULE version = ::LoadLibraryExW((system + L"\\version.dll").c_str(), nullptr, 0);
  if (version == nullptr) return "no file version";
  std::string text = "no file version";
  const auto size = reinterpret_cast<SizeFunction>(::GetProcAddress(version, "GetFileVersionInfoSizeW"));
  const auto info = reinterpret_cast<InfoFunction>(::GetProcAddress(version, "GetFileVersionInfoW"));
  const auto query = reinterpret_cast<QueryFunction>(::GetProcAddress(version, "VerQueryValueW"));
  DWORD ignored = 0;
  const DWORD bytes = size != nullptr && info != nullptr && query != nullptr ? size(file.c_str(), &ignored) : 0;
  if (bytes > 0) {
    std::vector<unsigned char> data(bytes);
    void* fixed = nullptr;
    UINT length = 0;
    if (info(file.c_str(), 0, bytes, data.data()) && query(data.data(), L"\\", &fixed, &length) && fixed != nullptr &&
        length >= sizeof(VS_FIXEDFILEINFO)) {
      const auto* const numbers = static_cast<const VS_FIXEDFILEINFO*>(fixed);
      if (numbers->dwSignature == 0xFEEF04BDUL) {
        text = "file version " + std::to_string(HIWORD(numbers->dwFileVersionMS)) + "." +
               std::to_string(LOWORD(numbers->dwFileVersionMS)) + "." +
               std::to_string(HIWORD(numbers->dwFileVersionLS)) + "." +
               std::to_string(LOWORD(numbers->dwFileVersionLS));
      }
    }
  }
  ::FreeLibrary(version);
  return text;
}

// What the search came to: one of the two lines is set.
struct Search {
  std::string unusable;  // for the log at level 3: why no library is used
  std::string bound;     // for the log at level 1: the library used
};

// By full path only, and not by the loader's own search: that one looks in
// the current folder and in PATH's relative entries, where anyone's file may
// lie, and the loader's safe flags (LOAD_LIBRARY_SEARCH_DEFAULT_DIRS) drop
// PATH altogether, where the maker's installer may have put its folder. So
// the folders are walked here, each file loaded by its full path. A copy
// another module loaded into the host counts only when it is the file of one
// of these folders (the loader then hands that module back); any other is
// named and not used.
Search FindLibrary() {
  const std::wstring own = OwnFolder();
  const std::wstring system = SystemFolder(&::GetSystemDirectoryW);
  const std::wstring windows = SystemFolder(&::GetWindowsDirectoryW);
  const std::vector<std::wstring> pathFolders = AbsolutePathFolders();
  std::vector<std::wstring> systemFolders;
  for (const std::wstring* folder : {&system, &windows}) {
    if (!folder->empty()) systemFolders.push_back(*folder);
  }
  std::vector<std::wstring> folders;
  if (!own.empty()) folders.push_back(WithoutSeparator(own));
  folders.insert(folders.end(), systemFolders.begin(), systemFolders.end());
  folders.insert(folders.end(), pathFolders.begin(), pathFolders.end());

  // Held while the search runs, so that its path stays the module's.
  HMODULE present = nullptr;
  if (!::GetModuleHandleExW(0, kLibraryName, &present)) present = nullptr;
  const auto otherCopy = [present, &folders](HMODULE used) {
    if (present == nullptr || present == used) return std::string();
    const std::wstring file = ModulePath(present);
    const size_t separator = file.find_last_of(L"\\/");
    const std::wstring folder = WithoutSeparator(file.substr(0, separator == std::wstring::npos ? 0 : separator));
    bool searched = false;
    for (const std::wstring& each : folders) searched = searched || ::lstrcmpiW(each.c_str(), folder.c_str()) == 0;
    return "; the copy already loaded into the host, " + Narrow(file) +
           ", is not used: " + (searched ? "the search stopped at a copy before it" : "it is in none of these folders");
  };

  Search search;
  HMODULE library = nullptr;
  std::vector<std::wstring> tried;
  for (const std::wstring& folder : folders) {
    bool seen = false;
    for (const std::wstring& before : tried) seen = seen || ::lstrcmpiW(before.c_str(), folder.c_str()) == 0;
    if (seen) continue;
    tried.push_back(folder);
    const std::wstring file = folder + L"\\" + kLibraryName;
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    // A file the plug-in may not even inspect is tried, so that the line
    // says so rather than "not found".
    if (attributes == INVALID_FILE_ATTRIBUTES ? ::GetLastError() != ERROR_ACCESS_DENIED
                                              : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      continue;
    }
    // Altered search path: the library's own dependencies are looked for
    // beside it first.
    library = ::LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) {
      search.unusable = "Kavren: cannot use KavrenAPI_Interop.dll: " + Narrow(file) +
                        " was found but failed to load (" + LoadFailure(::GetLastError()) + ")" + otherCopy(nullptr) +
                        "; no device is declared";
    }
    break;
  }
  if (library != nullptr) {
    const std::wstring file = ModulePath(library);
    for (const char* function : kFunctions) {
      if (::GetProcAddress(library, function) == nullptr) {
        ::FreeLibrary(library);
        library = nullptr;
        search.unusable = "Kavren: cannot use KavrenAPI_Interop.dll: " + Narrow(file) + " has no " + function +
                          otherCopy(nullptr) + "; no device is declared";
        break;
      }
    }
    if (library != nullptr) {
      search.bound = "Kavren: using the maker's interop library " + Narrow(file) + " (" + FileVersion(file) + ")" +
                     otherCopy(library);
    }
  } else if (search.unusable.empty()) {
    search.unusable = "Kavren: cannot use KavrenAPI_Interop.dll: not found (looked for beside the plug-in in " +
                      (own.empty() ? std::string("its folder, which is unknown") : Narrow(WithoutSeparator(own))) +
                      ", in the system folders " + Listed(systemFolders) + " and in PATH's absolute folders" +
                      (pathFolders.empty() ? std::string(", of which there are none") : " " + Listed(pathFolders)) +
                      "; never in the current folder or PATH's relative entries)" + otherCopy(nullptr) +
                      "; no device is declared";
  }
  if (present != nullptr) ::FreeLibrary(present);
  foundLibrary.store(library);
  return search;
}

#endif

class Linked final : public InteropApi {
 public:
#if defined(KAVREN_INTEROP_DELAY_LOADED)
  Linked() : search(FindLibrary()) {}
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
    return search.unusable.empty() ? nullptr : search.unusable.c_str();
#else
    return nullptr;
#endif
  }

  const char* Bound() const noexcept override {
#if defined(KAVREN_INTEROP_DELAY_LOADED)
    return search.bound.empty() ? nullptr : search.bound.c_str();
#else
    return nullptr;
#endif
  }

 private:
#if defined(KAVREN_INTEROP_DELAY_LOADED)
  const Search search;  // set at construction, read-only after: safe for every thread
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
// it is handed the one the first call found, by full path.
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
