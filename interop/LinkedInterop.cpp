#include "interop/InteropApi.h"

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
  static Linked linked;
  return linked;
}
