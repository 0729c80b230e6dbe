// A KavrenAPI_Interop.dll with the seven functions of a system without
// sensors, for the package's loading test. Built twice:
//  - with KAVREN_STAND_IN_FAILS its initialisation fails, after it wrote
//    KavrenAPI_Interop-ran.txt into the current folder: the mark that its
//    code ran in the process, wherever the copy lay;
//  - without, it loads and has the version resource InteropStandIn.rc
//    gives it, which the plug-in's line must quote.
#include <windows.h>

#include "interop/KavrenInterop.h"

#if defined(KAVREN_STAND_IN_FAILS)
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  HANDLE mark = ::CreateFileW(L"KavrenAPI_Interop-ran.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (mark != INVALID_HANDLE_VALUE) ::CloseHandle(mark);
  return FALSE;
}
#endif

const char* kavren_initialize(KavrenMetadataBuf*, int32_t, int32_t, bool) { return ""; }
const char* kavren_infoRequest(const char*, int32_t) { return ""; }
bool kavren_configure(bool, bool, bool, bool) { return false; }
void kavren_start() {}
void kavren_stop() {}
void kavren_close() {}
bool kavren_pollData(KavrenFrameBuf*) { return false; }
