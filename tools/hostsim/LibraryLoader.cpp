/*
 * Wraps a dynamic library in a handle that only one object holds at a time, with one
 * implementation for Windows and one for dlopen systems. Open loads a library, FindAlreadyLoaded
 * adds a reference to one already in the process, and Close gives the reference back. The free
 * functions ask about a loaded library without keeping a reference.
 */
#include "tools/hostsim/LibraryLoader.h"

#include <stdexcept>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#include <filesystem>
#else
#include <dlfcn.h>
#if defined(__linux__)
#include <link.h>
#endif
#endif

namespace hostsim {

LoadedLibrary::~LoadedLibrary() { Close(); }

// Leaves the source empty, so that its destructor does not close the handle a second time.
LoadedLibrary::LoadedLibrary(LoadedLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

LoadedLibrary& LoadedLibrary::operator=(LoadedLibrary&& other) noexcept {
  // Moving an object onto itself would otherwise close the very handle it should keep.
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

#if defined(_WIN32)

LoadedLibrary LoadedLibrary::Open(const std::string& path, LoadMode mode) {
  // A full path either way: a bare name would be searched for.
  const std::string absolute = std::filesystem::absolute(path).string();
  HMODULE module = mode == LoadMode::kPlain
                       ? ::LoadLibraryA(absolute.c_str())
                       : ::LoadLibraryExA(absolute.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    throw std::runtime_error("cannot load " + path + ": error " + std::to_string(::GetLastError()));
  }
  return LoadedLibrary(reinterpret_cast<void*>(module));
}

LoadedLibrary LoadedLibrary::FindAlreadyLoaded(const std::string& fileName) {
  HMODULE module = nullptr;
  // Taking a reference keeps the module in place while the handle is open.
  if (!::GetModuleHandleExA(0, fileName.c_str(), &module)) return LoadedLibrary();
  return LoadedLibrary(reinterpret_cast<void*>(module));
}

// Null both for an empty object and for a name that the library does not export. The pointer is of
// use only while the library stays loaded.
void* LoadedLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void LoadedLibrary::Close() {
  // The handle is cleared as it is handed over, so a second Close does nothing.
  if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(std::exchange(handle_, nullptr)));
}

// GetModuleHandleA adds no reference, so there is nothing to give back.
bool IsLibraryLoaded(const std::string& fileName) { return ::GetModuleHandleA(fileName.c_str()) != nullptr; }

std::string InteropLibraryFileName() { return "KavrenAPI_Interop.dll"; }

std::string LoadedLibraryPath(const std::string& fileName) {
  const HMODULE module = ::GetModuleHandleA(fileName.c_str());
  char path[MAX_PATH];
  if (module == nullptr) return "";
  const DWORD length = ::GetModuleFileNameA(module, path, MAX_PATH);
  // A path that does not fit is cut and reported with the full buffer size, so a length of
  // MAX_PATH gives an empty answer instead of a shortened path.
  return length > 0 && length < MAX_PATH ? std::string(path, length) : "";
}

#else

LoadedLibrary LoadedLibrary::Open(const std::string& path, LoadMode) {
  // A bare file name means the one in this folder, not a search of the
  // library path, as a user who names it expects.
  const bool bare = path.find('/') == std::string::npos;
  // RTLD_NOW makes unresolved symbols fail here and not at a later call; RTLD_LOCAL keeps the
  // library's symbols from serving others loaded after it.
  void* handle = ::dlopen(bare ? ("./" + path).c_str() : path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Read once into a variable, because dlerror clears the message as it returns it.
    const char* reason = ::dlerror();
    throw std::runtime_error(reason != nullptr ? reason : "cannot load " + path);
  }
  return LoadedLibrary(handle);
}

LoadedLibrary LoadedLibrary::FindAlreadyLoaded(const std::string& fileName) {
  // RTLD_NOLOAD loads nothing: it yields null, hence an empty object, when the library is not in
  // the process.
  return LoadedLibrary(::dlopen(fileName.c_str(), RTLD_NOW | RTLD_NOLOAD));
}

void* LoadedLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return ::dlsym(handle_, name);
}

void LoadedLibrary::Close() {
  if (handle_ != nullptr) ::dlclose(std::exchange(handle_, nullptr));
}

bool IsLibraryLoaded(const std::string& fileName) {
  // A successful probe adds a reference, which must be closed again or the library would never
  // unload.
  void* handle = ::dlopen(fileName.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  ::dlclose(handle);
  return true;
}

std::string LoadedLibraryPath(const std::string& fileName) {
  std::string path;
#if defined(__linux__)
  void* handle = ::dlopen(fileName.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return path;
  struct link_map* map = nullptr;
  // The name belongs to the link map, so it is copied into `path` before the reference is dropped.
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr) path = map->l_name;
  ::dlclose(handle);
#else
  (void)fileName;
#endif
  // Empty when the library is not loaded, and on systems other than Linux in this branch.
  return path;
}

#if defined(__APPLE__)
std::string InteropLibraryFileName() { return "libKavrenAPI_Interop.dylib"; }
#else
std::string InteropLibraryFileName() { return "libKavrenAPI_Interop.so"; }
#endif

#endif

}  // namespace hostsim
