// A KavrenAPI_Interop.dll of another kind: six of the seven functions, no
// kavren_pollData. The plug-in must find it lacking at its first call and
// call none of them; each one ends the process, so a call cannot pass unseen.
#include <cstdio>
#include <cstdlib>

#include "interop/KavrenInterop.h"

namespace {

[[noreturn]] void Called(const char* function) {
  std::fprintf(stderr, "InteropWithoutPoll: %s called by the plug-in\n", function);
  std::fflush(stderr);
  std::_Exit(70);
}

}  // namespace

const char* kavren_initialize(KavrenMetadataBuf*, int32_t, int32_t, bool) { Called("kavren_initialize"); }
const char* kavren_infoRequest(const char*, int32_t) { Called("kavren_infoRequest"); }
bool kavren_configure(bool, bool, bool, bool) { Called("kavren_configure"); }
void kavren_start() { Called("kavren_start"); }
void kavren_stop() { Called("kavren_stop"); }
void kavren_close() { Called("kavren_close"); }
