#include "interop/InteropApi.h"

#include <new>

namespace {

class Linked final : public InteropApi {
 public:
  const char* Initialize(KavrenMetadataBuf* metadata, int32_t mode, int32_t revision, bool enable) override {
    return kavren_initialize(metadata, mode, revision, enable);
  }
  const char* InfoRequest(const char* id, int32_t code) override {
    return kavren_infoRequest(id, code);
  }
  bool Configure(bool mode, bool startTrigger, bool stopTrigger, bool triggerOutputs) override {
    return kavren_configure(mode, startTrigger, stopTrigger, triggerOutputs);
  }
  void Start() override { kavren_start(); }
  void Stop() override { kavren_stop(); }
  void Close() override { kavren_close(); }
  bool PollData(KavrenFrameBuf* frame) override { return kavren_pollData(frame); }
};

}  // namespace

InteropApi& LinkedInterop() {
  // Never destroyed: the clean-up at unload stops acquisition, which calls
  // the library as it leaves, after the other statics have gone.
  alignas(Linked) static unsigned char storage[sizeof(Linked)];
  static Linked* const linked = new (storage) Linked;
  return *linked;
}
