// A tiny plug-in that relays the simulated sensor system's first device as it
// comes, so that the host simulator checks its values, and declares it
// rightly or, by HOSTSIM_FIXTURE_FAULT, wrongly: "wrong-rate" a period of
// 2000 Hz for the 58000/27 Hz the system runs at, "wrong-count" twice the
// values its frames carry. For the "small" system: 2 EMG channels, 29
// samples a frame.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "host/HostInterfaces.h"
#include "interop/KavrenInterop.h"

#if defined(_WIN32)
#define FIXTURE_EXPORT extern "C" __declspec(dllexport)
#else
#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

using namespace MocapDigitalDevice;

constexpr int32_t kChannels = 2;
constexpr int64_t kTruePeriodTicks = 62845;   // 135e6 / (58000 / 27), rounded
constexpr int64_t kWrongPeriodTicks = 67500;  // 2000 Hz
constexpr int32_t kFrameValues = 29 * kChannels;

void Release(IHostResult* result) {
  if (result != nullptr) result->Release();
}

class RelayDevice final : public IDevice {
 public:
  explicit RelayDevice(std::string fault) : fault_(std::move(fault)) {}
  ~RelayDevice() override { Stop(); }

  void Attach(IDeviceContext* context) override {
    context_ = context;
    declareRequested_ = true;
    context->NotifyStatusChanged();
  }
  void ProcessCommands() override {}
  bool DeclareSession(int32_t sessionValue, ISessionDeclaration* declaration) override {
    session_ = sessionValue;
    declareRequested_ = false;
    IHostResult* result = nullptr;
    declaration->SetSamplePeriod(&result, fault_ == "wrong-rate" ? kWrongPeriodTicks : kTruePeriodTicks);
    Release(result);
    declaration->SetValueCount(&result, fault_ == "wrong-count" ? 2 * kFrameValues : kFrameValues);
    Release(result);
    declaration->SetSessionFlag(false);
    status_ = 1;
    return true;
  }
  void OpenSession() override { next_ = 0; }
  // The sensor system starts here, so that no frame is in flight at a restart.
  void SoftwareStart() override {
    next_ = 0;
    if (relay_.joinable()) return;
    KavrenMetadataBuf metadata{};
    kavren_initialize(&metadata, KavrenArguments::kInitializeMode, KavrenArguments::kInitializeRevision,
                      KavrenArguments::kInitializeEnable);
    kavren_configure(KavrenArguments::kConfigureMode, false, false, false);
    kavren_start();
    relay_ = std::thread([this] { Relay(); });
  }
  void CloseSession() override {}
  void QueryStatus(int32_t* status, bool* declareRequested) override {
    *status = status_;
    *declareRequested = declareRequested_;
  }

  void Stop() {
    stop_ = true;
    if (!relay_.joinable()) return;
    relay_.join();
    kavren_stop();
    kavren_close();
  }

 private:
  void Relay() {
    const int32_t outputs[] = {0};
    while (!stop_) {
      KavrenFrameBuf frame{};
      if (!kavren_pollData(&frame)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      const int32_t count = frame.counts[0];
      const int32_t samples = count / kChannels;
      IHostResult* result = nullptr;
      context_.load()->WriteFrame(&result, session_, next_.fetch_add(samples), samples, outputs, 1,
                                  static_cast<const float*>(frame.values), count);
      Release(result);
    }
  }

  const std::string fault_;
  std::atomic<IDeviceContext*> context_{nullptr};  // atomic: set by the host, read by the relay
  std::atomic<int32_t> session_{0};                // atomic: same
  std::atomic<int32_t> status_{0};                 // atomic: same
  std::atomic<bool> declareRequested_{false};      // atomic: same
  std::atomic<int64_t> next_{0};                   // atomic: reset by the host, advanced by the relay
  std::atomic<bool> stop_{false};                  // atomic: set by Shutdown, read by the relay
  std::thread relay_;
};

IDeviceInstantiator* instantiator = nullptr;
std::string fault;
RelayDevice* device = nullptr;

}  // namespace

FIXTURE_EXPORT void HostAPIVersion(int32_t, int32_t) {}
FIXTURE_EXPORT int32_t PluginAPIVersion() { return 2; }
FIXTURE_EXPORT bool Initialise(IHostServices*) {
  const char* chosen = std::getenv("HOSTSIM_FIXTURE_FAULT");
  fault = chosen != nullptr ? chosen : "";
  return true;
}
FIXTURE_EXPORT void ProvideDeviceDefinitions(IDeviceDefinitions* definitions) {
  IHostResult* result = nullptr;
  definitions->DeclareDevice(&result, "Relay", "Relay", "1", "Relay", "EMG", "Add", "System");
  Release(result);
  definitions->DeclareOutput(&result, "Sensors", 20);
  Release(result);
  for (const char* component : {"EMG 1.1", "EMG 2.1"}) {
    definitions->DeclareComponent(&result, component);
    Release(result);
  }
  definitions->EndDevice(&result);
  Release(result);
}
FIXTURE_EXPORT void BeginDeviceInstantiation(IDeviceInstantiator* given) { instantiator = given; }
FIXTURE_EXPORT void OnManualDeviceInstantiation(void* first, int32_t, void* third) {
  device = new RelayDevice(fault);
  IHostResult* result = nullptr;
  instantiator->InstantiateDevice(&result, first, "Relay", third, "Relay", device);
  Release(result);
}
FIXTURE_EXPORT void Shutdown() {
  if (device == nullptr) return;
  device->Stop();
  delete device;
  device = nullptr;
}
