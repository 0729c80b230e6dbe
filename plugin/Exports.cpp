// The plug-in's whole face to the host. Each export forwards to the one
// process-wide PluginState and turns any failure into a line in the host's
// log: nothing thrown here reaches the host.
//
// The state is built on the host's first call, not by a static initializer:
// nothing that can fail runs while the host loads the library. Unloading
// without Shutdown is outside the host's contract; what it does here:
// - Linux: dlclose runs the clean-up below, which stops and joins
//   acquisition and every delivery, then releases the devices.
// - Windows: each thread of ours holds its own reference to the module, so a
//   FreeLibrary while one runs only drops the host's reference and returns at
//   once; the threads go on, and the code stays mapped until the last one has
//   left it. DllMain, which runs under the loader's lock, waits for nothing
//   and takes no lock: at process exit it returns at once; after a proper
//   Shutdown it frees the idle state.
#include <atomic>
#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "host/HostLog.h"
#include "host/PluginThread.h"
#include "interop/InteropApi.h"
#include "plugin/Export.h"
#include "plugin/PluginState.h"

using namespace MocapDigitalDevice;

namespace {

// Built by the first export; the host calls the exports one at a time.
std::atomic<PluginState*> existing{nullptr};

PluginState& State() {
  PluginState* state = existing.load();
  if (state == nullptr) {
    state = new PluginState(LinkedInterop());  // a failure goes to the export's guard
    existing.store(state);
  }
  return *state;
}

IHostServices* HostOf() {
  PluginState* state = existing.load();
  return state != nullptr ? state->HostServices() : nullptr;
}

#if !defined(_WIN32)
// dlclose and exit run this without holding thread exits back, so it may
// stop and join; the library is linked with immediate binding, so no thread
// of ours needs the loader's lock meanwhile. The host's exit from a callback
// on a thread of ours runs it on that thread, which can neither join itself
// nor the threads that wait for it: they are told to stop, and the process
// ends around them.
struct UnloadCleanup {
  ~UnloadCleanup() {
    PluginState* state = existing.load();
    if (state == nullptr) return;
    if (PluginThread::Ours()) {
      state->AbandonAtExit();
      return;
    }
    delete existing.exchange(nullptr);
  }
} unloadCleanup;
#endif

}  // namespace

#if defined(_WIN32)
#if defined(__GLIBCXX__)
// libstdc++'s reserve for exceptions thrown when memory runs out, taken as
// the module loads: a statically linked runtime never gives it back, 73 KiB
// for every reload of the plug-in.
namespace __gnu_cxx {
void __freeres();
}
#endif

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason != DLL_PROCESS_DETACH) return TRUE;
  // Process exit: the other threads are gone and may have held any lock.
  if (reserved != nullptr) return TRUE;
  // FreeLibrary: our threads held references, so none runs now; the state is
  // freed only when nothing of it would be waited for, and then the interop
  // library found at the first call is let go, as a static import would be.
  PluginState* state = existing.load();
  if (state == nullptr || state->QuietForUnload()) {
    delete existing.exchange(nullptr);
    ReleaseLinkedInterop();
  }
#if defined(__GLIBCXX__)
  // Nothing of ours throws again: our threads are gone, the module with them.
  __gnu_cxx::__freeres();
#endif
  return TRUE;
}
#endif

KAVREN_EXPORT void HostAPIVersion(int32_t hostFirst, int32_t hostSecond) {
  GuardedCall(HostOf(), "HostAPIVersion", [&] { State().HostAPIVersion(hostFirst, hostSecond); });
}

KAVREN_EXPORT int32_t PluginAPIVersion() {
  return GuardedCall(HostOf(), "PluginAPIVersion", int32_t{1}, [&] { return State().PluginAPIVersion(); });
}

KAVREN_EXPORT bool Initialise(IHostServices* services) {
  return GuardedCall(services, "Initialise", true, [&] { return State().Initialise(services); });
}

KAVREN_EXPORT void ProvideDeviceDefinitions(IDeviceDefinitions* definitions) {
  GuardedCall(HostOf(), "ProvideDeviceDefinitions", [&] { State().ProvideDeviceDefinitions(definitions); });
}

KAVREN_EXPORT void BeginDeviceInstantiation(IDeviceInstantiator* instantiator) {
  GuardedCall(HostOf(), "BeginDeviceInstantiation", [&] { State().BeginDeviceInstantiation(instantiator); });
}

KAVREN_EXPORT void OnManualDeviceInstantiation(void* passThroughFirst, int32_t unused, void* passThroughSecond) {
  GuardedCall(HostOf(), "OnManualDeviceInstantiation",
              [&] { State().OnManualDeviceInstantiation(passThroughFirst, unused, passThroughSecond); });
}

KAVREN_EXPORT void Shutdown() {
  GuardedCall(HostOf(), "Shutdown", [&] { State().Shutdown(); });
}
