// A tiny plug-in with known faults, so that the host simulator's own
// verdicts can be tested end to end without the product. One device, two
// channels, a frame every 10 ms; HOSTSIM_FIXTURE_FAULT picks the fault.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "host/HostInterfaces.h"

#if defined(_WIN32)
#define FIXTURE_EXPORT extern "C" __declspec(dllexport)
#else
#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

using namespace MocapDigitalDevice;

constexpr int32_t kChannels = 2;
constexpr int32_t kSamplesPerChannel = 5;

void Release(IHostResult* result) {
  if (result != nullptr) result->Release();
}

class FixtureDevice final : public IDevice {
 public:
  explicit FixtureDevice(std::string fault) : fault_(std::move(fault)) {}
  ~FixtureDevice() override { StopWriting(); }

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
    declaration->SetSamplePeriod(&result, 135000);
    Release(result);
    declaration->SetValueCount(&result, kChannels * kSamplesPerChannel);
    Release(result);
    declaration->SetSessionFlag(false);
    status_ = 1;
    return true;
  }
  void OpenSession() override { next_ = 0; }
  // Frames only from here on, so that no frame is in flight at a restart.
  void SoftwareStart() override {
    next_ = 0;
    if (!writer_.joinable()) writer_ = std::thread([this] { WriteFrames(); });
  }
  void CloseSession() override {}
  void QueryStatus(int32_t* status, bool* declareRequested) override {
    *status = status_;
    *declareRequested = declareRequested_;
  }

  void StopWriting() {
    stop_ = true;
    if (writer_.joinable()) writer_.join();
  }
  void AbandonWriter() {
    stop_ = true;
    if (writer_.joinable()) writer_.detach();
  }

 private:
  void WriteFrames() {
    float values[kChannels * kSamplesPerChannel] = {};
    const int32_t outputs[] = {0};
    // A frame of 5 samples every 5 ms on a fixed schedule: the 1000 Hz it
    // declares; "slow-system" delivers a sixth fewer, as a system losing
    // samples before the plug-in would.
    const auto period = std::chrono::microseconds(fault_ == "slow-system" ? 6000 : 5000);
    const auto start = std::chrono::steady_clock::now();
    for (int64_t frame = 0; !stop_; ++frame) {
      if (fault_ == "gap" && frame == 20) next_ += kSamplesPerChannel;
      Write(values, outputs);
      std::this_thread::sleep_until(start + (frame + 1) * period);
    }
    if (fault_ == "late-write") {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      Write(values, outputs);
    }
  }
  void Write(const float* values, const int32_t* outputs) {
    IHostResult* result = nullptr;
    const int64_t first = next_.fetch_add(kSamplesPerChannel);
    context_.load()->WriteFrame(&result, session_, first, kSamplesPerChannel, outputs, 1, values,
                                kChannels * kSamplesPerChannel);
    if (fault_ != "leak-result") Release(result);
  }

  const std::string fault_;
  std::atomic<IDeviceContext*> context_{nullptr};  // atomic: set by the host, read by the writer
  std::atomic<int32_t> session_{0};                // atomic: same
  std::atomic<int32_t> status_{0};                 // atomic: same
  std::atomic<bool> declareRequested_{false};      // atomic: same
  std::atomic<int64_t> next_{0};                   // atomic: reset by the host, advanced by the writer
  std::atomic<bool> stop_{false};                  // atomic: set by Shutdown, read by the writer
  std::thread writer_;
};

IHostServices* host = nullptr;
IDeviceInstantiator* instantiator = nullptr;
std::string fault;
FixtureDevice* device = nullptr;

}  // namespace

FIXTURE_EXPORT void HostAPIVersion(int32_t, int32_t) {}
FIXTURE_EXPORT int32_t PluginAPIVersion() { return 2; }
FIXTURE_EXPORT bool Initialise(IHostServices* services) {
  host = services;
  const char* chosen = std::getenv("HOSTSIM_FIXTURE_FAULT");
  fault = chosen != nullptr ? chosen : "";
  return true;
}
FIXTURE_EXPORT void ProvideDeviceDefinitions(IDeviceDefinitions* definitions) {
  IHostResult* result = nullptr;
  definitions->DeclareDevice(&result, "Fixture", "Fixture", "1", "Fixture", "EMG", "Add", "System");
  Release(result);
  definitions->DeclareOutput(&result, "Sensor", 20);
  Release(result);
  for (const char* component : {"A", "B"}) {
    definitions->DeclareComponent(&result, component);
    Release(result);
  }
  definitions->EndDevice(&result);
  Release(result);
}
FIXTURE_EXPORT void BeginDeviceInstantiation(IDeviceInstantiator* given) { instantiator = given; }
FIXTURE_EXPORT void OnManualDeviceInstantiation(void* first, int32_t, void* third) {
  device = new FixtureDevice(fault);
  IHostResult* result = nullptr;
  instantiator->InstantiateDevice(&result, first, "Fixture", third, "Fixture", device);
  Release(result);
}
#if !defined(FIXTURE_WITHOUT_SHUTDOWN)
FIXTURE_EXPORT void Shutdown() {
  if (fault == "hang") {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (fault == "late-write") {
    device->AbandonWriter();  // the device is left to the writer on purpose
    return;
  }
  device->StopWriting();
  delete device;
  device = nullptr;
}
#endif
