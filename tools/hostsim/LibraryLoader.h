// The one place that knows how the operating system loads a dynamic library.
#pragma once

#include <string>

namespace hostsim {

// How a plug-in is loaded on Windows; elsewhere both are dlopen. Hosts do
// either: the altered search path also looks for the library's own
// dependencies in its folder, plain LoadLibrary by the process's order only.
enum class LoadMode { kAlteredSearchPath, kPlain };

class LoadedLibrary {
 public:
  LoadedLibrary() = default;
  ~LoadedLibrary();
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
  LoadedLibrary(LoadedLibrary&& other) noexcept;
  LoadedLibrary& operator=(LoadedLibrary&& other) noexcept;

  // Loads the library at `path`; throws std::runtime_error with the loader's reason.
  static LoadedLibrary Open(const std::string& path, LoadMode mode = LoadMode::kAlteredSearchPath);
  // A handle on a library that is already in the process (loaded as a
  // dependency of another); empty when it is not. The handle counts as a
  // reference: close it before unloading the library that brought it in.
  static LoadedLibrary FindAlreadyLoaded(const std::string& fileName);

  bool IsOpen() const { return handle_ != nullptr; }
  // The loader's own handle (an HMODULE on Windows: the module's base).
  void* NativeHandle() const { return handle_; }
  // Null when the library has no such symbol.
  void* Symbol(const char* name) const;
  void Close();
  // Forgets the handle and leaves the library loaded, for code that may still run.
  void Abandon() { handle_ = nullptr; }

 private:
  explicit LoadedLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

// True while a library of that file name is mapped in this process.
bool IsLibraryLoaded(const std::string& fileName);

// The platform's file name of the simulated interop library.
std::string InteropLibraryFileName();
// Where a loaded library of that file name was loaded from; "" when not loaded or not known.
std::string LoadedLibraryPath(const std::string& fileName);

}  // namespace hostsim
