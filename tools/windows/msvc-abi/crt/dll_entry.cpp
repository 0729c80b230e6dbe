// The entry point of a DLL (dll_dllmain.obj): the module's initialisers
// before DllMain sees the process attach, its atexit list and static
// destructors after DllMain sees the detach. A DLL without DllMain gets one
// that agrees to everything.
#include "Startup.h"

extern "C" {

int __stdcall DllMain(void* module, unsigned long reason, void* reserved);
int __stdcall kavren_default_DllMain(void*, unsigned long, void*) { return 1; }
#pragma comment(linker, "/alternatename:DllMain=kavren_default_DllMain")

int __stdcall _DllMainCRTStartup(void* module, unsigned long reason, void* reserved) {
  constexpr unsigned long kProcessDetach = 0, kProcessAttach = 1;
  if (reason == kProcessAttach && !kavren_crt_initialize()) return 0;
  const int result = DllMain(module, reason, reserved);
  if (reason == kProcessDetach || (reason == kProcessAttach && !result)) kavren_crt_terminate();
  return result;
}

}  // extern "C"
