// The binary contract tests' interop library: the toolkit's fake behind the
// seven C functions, built under the maker's library name, so that the plug-in
// binds to it as it binds to the maker's library on a host machine.
#include "interop/KavrenInterop.h"
#include "tests/support/FakeInterop.h"

namespace {

FakeInterop& Fake() {
  static FakeInterop fake;
  return fake;
}

}  // namespace

extern "C" {

KAVREN_INTEROP_API const char* kavren_initialize(KavrenMetadataBuf* metadata, int32_t mode, int32_t revision,
                                                 bool enable) {
  return Fake().Initialize(metadata, mode, revision, enable);
}
KAVREN_INTEROP_API const char* kavren_infoRequest(const char* id, int32_t code) { return Fake().InfoRequest(id, code); }
KAVREN_INTEROP_API bool kavren_configure(bool mode, bool startTrigger, bool stopTrigger, bool triggerOutputs) {
  return Fake().Configure(mode, startTrigger, stopTrigger, triggerOutputs);
}
KAVREN_INTEROP_API void kavren_start() { Fake().Start(); }
KAVREN_INTEROP_API void kavren_stop() { Fake().Stop(); }
KAVREN_INTEROP_API void kavren_close() { Fake().Close(); }
KAVREN_INTEROP_API bool kavren_pollData(KavrenFrameBuf* frame) { return Fake().PollData(frame); }

// The test's handle on the fake behind the functions above, to script it and
// read its record.
KAVREN_INTEROP_API FakeInterop* recording_fake() { return &Fake(); }

}  // extern "C"
