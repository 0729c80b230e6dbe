#include "catalogue/InteropApi.h"

namespace {

class Linked final : public InteropApi {
 public:
  const char* Initialize(KavrenMetadataBuf* metadata, int32_t a, int32_t b, bool c) override {
    return kavren_initialize(metadata, a, b, c);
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
