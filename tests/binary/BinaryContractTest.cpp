// The built plug-in as a host sees it: loaded with dlopen next to an interop
// library that records every call, driven only through its seven exports and
// the host interfaces, then unloaded.
#include <dlfcn.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/fakes/FakeHost.h"

namespace {

using namespace ViconDigitalDevice;
using ::testing::ElementsAre;

const std::string kDir = RECORDING_DIR;

// The recording library stays loaded for the whole run, so the plug-in binds
// to it each time it is loaded.
struct Recording {
  Recording() {
    handle = dlopen((kDir + "/libKavrenAPI_Interop.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) return;
    queueFrame = reinterpret_cast<decltype(queueFrame)>(dlsym(handle, "recording_queueFrame"));
    takeCalls = reinterpret_cast<decltype(takeCalls)>(dlsym(handle, "recording_takeCalls"));
  }
  std::vector<std::string> Calls() {
    std::vector<char> text(1 << 16);
    takeCalls(text.data(), static_cast<int32_t>(text.size()));
    std::vector<std::string> lines;
    std::string line;
    for (const char* p = text.data(); *p; ++p) {
      if (*p == '\n') lines.push_back(std::exchange(line, {}));
      else line += *p;
    }
    return lines;
  }
  void* handle = nullptr;
  void (*queueFrame)(const int32_t*, int32_t, const uint32_t*, int32_t) = nullptr;
  void (*takeCalls)(char*, int32_t) = nullptr;
};

Recording& Interop() {
  static Recording recording;
  return recording;
}

struct Plugin {
  explicit Plugin(const std::string& path) {
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    Bind(HostAPIVersion, "HostAPIVersion");
    Bind(PluginAPIVersion, "PluginAPIVersion");
    Bind(Initialise, "Initialise");
    Bind(ProvideDeviceDefinitions, "ProvideDeviceDefinitions");
    Bind(BeginDeviceInstantiation, "BeginDeviceInstantiation");
    Bind(OnManualDeviceInstantiation, "OnManualDeviceInstantiation");
    Bind(Shutdown, "Shutdown");
  }
  template <typename F>
  void Bind(F*& f, const char* name) {
    f = reinterpret_cast<F*>(dlsym(handle, name));
    complete = complete && f != nullptr;
  }
  // True when the library is gone from the process afterwards.
  bool Unload() {
    const std::string path = kDir + "/KavrenQuiven.vdd";
    if (dlclose(handle) != 0) return false;
    void* still = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (still == nullptr) return true;
    dlclose(still);
    return false;
  }

  void* handle = nullptr;
  bool complete = true;
  void (*HostAPIVersion)(int32_t, int32_t) = nullptr;
  int32_t (*PluginAPIVersion)() = nullptr;
  bool (*Initialise)(IHostServices*) = nullptr;
  void (*ProvideDeviceDefinitions)(IDeviceDefinitions*) = nullptr;
  void (*BeginDeviceInstantiation)(IDeviceInstantiator*) = nullptr;
  void (*OnManualDeviceInstantiation)(void*, int32_t, void*) = nullptr;
  void (*Shutdown)() = nullptr;
};

class BinaryContract : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Interop().handle, nullptr) << dlerror();
    Interop().Calls();
  }
  std::unique_ptr<Plugin> Load() {
    auto plugin = std::make_unique<Plugin>(kDir + "/KavrenQuiven.vdd");
    EXPECT_NE(plugin->handle, nullptr) << dlerror();
    EXPECT_TRUE(plugin->complete);
    return plugin;
  }
};

TEST_F(BinaryContract, AnswersTheVersionExchange) {
  const struct {
    bool callHost;
    int32_t first, second, expected;
  } cases[] = {{false, 0, 0, 1}, {true, 7, 1, 1}, {true, 1, 2, 2}, {true, 1, 0, 2}, {true, 1, -1, 2}};
  for (const auto& c : cases) {
    auto plugin = Load();
    ASSERT_TRUE(plugin->complete);
    if (c.callHost) plugin->HostAPIVersion(c.first, c.second);
    EXPECT_EQ(plugin->PluginAPIVersion(), c.expected) << "host version (" << c.first << ", " << c.second << ")";
    EXPECT_TRUE(plugin->Initialise(nullptr));
    EXPECT_TRUE(plugin->Unload());
  }
  EXPECT_TRUE(Interop().Calls().empty()) << "loading and the version exchange call nothing in the interop library";
}

// One full host session: definitions, instantiation, a configured session,
// frames, Shutdown, unload.
void RunSession(int frames) {
  auto plugin = std::make_unique<Plugin>(kDir + "/KavrenQuiven.vdd");
  ASSERT_TRUE(plugin->complete);
  fakes::ResultPool pool;
  fakes::HostServices host;
  fakes::Definitions definitions;
  fakes::Instantiator instantiator(pool);
  plugin->HostAPIVersion(1, 1);
  ASSERT_EQ(plugin->PluginAPIVersion(), 1);
  ASSERT_TRUE(plugin->Initialise(&host));
  plugin->ProvideDeviceDefinitions(&definitions);
  EXPECT_THAT(definitions.calls,
              ElementsAre("device:Kavren|EMG|1.0.14|EMG|EMG|Add Kavren System|Kavren Quiven System",
                          "output:EMG Sensor (1)|20", "component:EMG 1.1", "component:EMG 1.2",
                          "parameter:StartTrigger|Start Input|Quiven will wait for a start signal|Triggering|0|1false|null",
                          "parameter:StopTrigger|Stop Trigger|Quiven will wait for a stop signal|Triggering|0|1false|null",
                          "parameter:TriggerOutputs|Trigger Outputs||Triggering|0|1false|null", "command:Start", "end",
                          "device:Kavren|ACC|1.0.14|ACC|EMG|Add Kavren System|Kavren Quiven System",
                          "output:Sensor (1)|8", "component:ACC X 1.1", "end",
                          "device:Kavren|FORCE|1.0.14|FORCE|EMG|Add Kavren System|Kavren Quiven System",
                          "output:Sensor (1)|13", "component:Force 1.1", "end"));
  plugin->BeginDeviceInstantiation(&instantiator);
  int first = 0, third = 0;
  plugin->OnManualDeviceInstantiation(&first, 0, &third);
  ASSERT_EQ(instantiator.accepted.size(), 3u);
  EXPECT_TRUE(host.Logged("Instantiated kavren device: FORCE", 1));

  std::vector<std::unique_ptr<fakes::DeviceContext>> contexts;
  fakes::SessionDeclaration session;
  for (IDevice* device : instantiator.accepted) {
    contexts.push_back(std::make_unique<fakes::DeviceContext>(pool));
    device->Attach(contexts.back().get());
  }
  contexts[0]->commandCount = 1;
  contexts[0]->parameters = {{"StartTrigger", false}, {"StopTrigger", true}, {"TriggerOutputs", true}};
  for (IDevice* device : instantiator.accepted) device->DeclareSession(9, &session);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (IDevice* device : instantiator.accepted) {
    int32_t status = 0;
    bool requested = true;
    while (status != 1 && std::chrono::steady_clock::now() < deadline) {
      device->QueryStatus(&status, &requested);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(status, 1);
    device->OpenSession();
  }

  // 2000 Hz × 13.5 ms gives 27 samples on 2 channels; 150 Hz gives 2; 1000 Hz gives 14.
  const int32_t counts[] = {54, 2, 14};
  for (int f = 0; f < frames; ++f) {
    std::vector<uint32_t> values(70);
    for (uint32_t i = 0; i < 70; ++i) values[i] = 100000u * f + i;
    Interop().queueFrame(counts, 3, values.data(), 70);
  }
  for (const auto& c : contexts) ASSERT_TRUE(c->WaitForFrames(static_cast<size_t>(frames)));

  const std::vector<int32_t> spc = {27, 2, 14};
  const std::vector<uint32_t> offset = {0, 54, 56};
  for (size_t d = 0; d < 3; ++d) {
    const auto written = contexts[d]->Frames();
    ASSERT_EQ(written.size(), static_cast<size_t>(frames));
    for (int f = 0; f < frames; ++f) {
      EXPECT_EQ(written[f].firstSample, static_cast<int64_t>(f) * spc[d]) << "device " << d << " frame " << f;
      EXPECT_EQ(written[f].sessionId, 9);
      ASSERT_EQ(written[f].values.size(), static_cast<size_t>(counts[d]));
      EXPECT_EQ(written[f].values[0], 100000u * f + offset[d]);
    }
  }

  plugin->Shutdown();
  const auto calls = Interop().Calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(calls.end() - 3, calls.end()), ElementsAre("stop", "stop", "close"));
  EXPECT_NE(std::find(calls.begin(), calls.end(), "configure 1011"), calls.end());
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(Interop().Calls().empty()) << "the plug-in called the interop library after Shutdown returned";
  for (const auto& c : contexts) EXPECT_EQ(c->Frames().size(), static_cast<size_t>(frames));
  EXPECT_TRUE(pool.AllReleasedOnce());
  EXPECT_TRUE(plugin->Unload());
}

TEST_F(BinaryContract, StreamsEveryFrameToTheRightDeviceAndShutsDownCleanly) { RunSession(5); }

TEST_F(BinaryContract, LoadsStreamsShutsDownAndUnloadsRepeatedly) {
  for (int cycle = 0; cycle < 15; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    RunSession(2);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
