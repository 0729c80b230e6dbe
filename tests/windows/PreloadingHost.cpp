// A host in which another module loaded a KavrenAPI_Interop.dll before the
// plug-in: loads PRELOAD by its full path, then the plug-in, and calls
// HostAPIVersion, Initialise and Shutdown, printing each of the plug-in's
// log lines as the host simulator does ("plug-in log [info] ...").
//
// Usage: kavren_preloading_host PRELOAD VDD. Exit 0 when both loaded and the
// three calls returned; 2 when a load failed.
#include <windows.h>

#include <cstdio>

#include "host/HostInterfaces.h"

namespace {

class PrintingServices final : public MocapDigitalDevice::IHostServices {
 public:
  void Log(const char* text, int32_t level) override {
    std::printf("plug-in log [%s] %s\n", level == 3 ? "error" : level == 1 ? "info" : "other", text);
    std::fflush(stdout);
  }
  uint32_t TickRate() override { return 135000000; }
  int32_t StartValue() override { return 0; }
};

template <typename Function>
Function Export(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(::GetProcAddress(module, name));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kavren_preloading_host PRELOAD VDD\n");
    return 2;
  }
  char preloadPath[MAX_PATH];
  char vddPath[MAX_PATH];
  if (::GetFullPathNameA(argv[1], MAX_PATH, preloadPath, nullptr) == 0 ||
      ::GetFullPathNameA(argv[2], MAX_PATH, vddPath, nullptr) == 0) {
    std::fprintf(stderr, "kavren_preloading_host: a path is too long\n");
    return 2;
  }
  HMODULE preloaded = ::LoadLibraryExA(preloadPath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (preloaded == nullptr) {
    std::fprintf(stderr, "kavren_preloading_host: cannot load %s: error %lu\n", preloadPath, ::GetLastError());
    return 2;
  }
  std::printf("preloaded %s\n", preloadPath);
  HMODULE plugin = ::LoadLibraryExA(vddPath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (plugin == nullptr) {
    std::fprintf(stderr, "kavren_preloading_host: cannot load %s: error %lu\n", vddPath, ::GetLastError());
    return 2;
  }
  const auto hostApiVersion = Export<void (*)(int32_t, int32_t)>(plugin, "HostAPIVersion");
  const auto initialise = Export<bool (*)(MocapDigitalDevice::IHostServices*)>(plugin, "Initialise");
  const auto shutdown = Export<void (*)()>(plugin, "Shutdown");
  if (hostApiVersion == nullptr || initialise == nullptr || shutdown == nullptr) {
    std::fprintf(stderr, "kavren_preloading_host: the plug-in lacks an entry point\n");
    return 2;
  }
  PrintingServices services;
  hostApiVersion(1, 2);
  const bool initialised = initialise(&services);
  std::printf("Initialise returned %s\n", initialised ? "true" : "false");
  shutdown();
  ::FreeLibrary(plugin);
  ::FreeLibrary(preloaded);
  std::printf("unloaded\n");
  return 0;
}
