// The one fake of the host, for every test, fuzz target and benchmark: its
// services, definitions, instantiator, device contexts and session
// declarations, and `fakes::Host`, which holds one of each and brings a
// plug-in up the way the host does.
//
// Every call is recorded; results can be made to fail; result objects count
// their releases. Hooks let a test act from inside a host call (on the
// plug-in's own threads), and a context can check each frame as it is
// written. Thread-safe where the plug-in calls from several threads
// (logging, contexts, instantiation callbacks).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/HostInterfaces.h"
#include "tests/support/CallLog.h"
#include "tests/support/Eventually.h"

namespace fakes {

using namespace MocapDigitalDevice;

// Hands out result objects and checks that each is released exactly once.
class ResultPool {
 public:
  class Result : public IHostResult {
   public:
    explicit Result(std::string message) : message(std::move(message)) {}
    const char* Message() override { return message.c_str(); }
    void Release() override { ++released; }
    std::string message;
    std::atomic<int> released{0};
  };

  IHostResult* Make(const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex);
    results.push_back(std::make_unique<Result>(message));
    return results.back().get();
  }
  int Made() const {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(results.size());
  }
  // Every result handed out was released exactly once.
  bool AllReleasedOnce() const {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& r : results) {
      if (r->released.load() != 1) return false;
    }
    return true;
  }

 private:
  mutable std::mutex mutex;  // guards results
  std::vector<std::unique_ptr<Result>> results;
};

class HostServices : public IHostServices {
 public:
  struct Line {
    std::string text;
    int32_t level;
  };
  void Log(const char* text, int32_t level) override {
    if (onLogEnter) onLogEnter();
    const int inside = inLog.fetch_add(1) + 1;
    for (int most = mostInLog.load(); inside > most && !mostInLog.compare_exchange_weak(most, inside);) {
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back({text, level});
    }
    if (onLog) onLog(text, level);
    inLog.fetch_sub(1);
  }
  uint32_t TickRate() override { return tickRate; }
  int32_t StartValue() override {
    startValueCalls.fetch_add(1);
    return startValue;
  }
  std::vector<Line> Lines() const {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }
  // The lines after the one naming the build, which Initialise logs first.
  std::vector<Line> LinesAfterTheBuildLine() const {
    std::vector<Line> all = Lines();
    if (!all.empty() && all.front().level == 1 && all.front().text.rfind("Kavren Quiven plug-in ", 0) == 0)
      all.erase(all.begin());
    return all;
  }
  bool Logged(const std::string& text, int32_t level) const {
    for (const auto& l : Lines()) {
      if (l.text == text && l.level == level) return true;
    }
    return false;
  }
  size_t CountContaining(const std::string& part, int32_t level) const {
    size_t n = 0;
    for (const auto& l : Lines()) n += (l.level == level && l.text.find(part) != std::string::npos);
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    lines.clear();
  }
  // The most threads that were inside Log at once.
  int MostAtOnceInLog() const { return mostInLog.load(); }

  uint32_t tickRate = 1000000;
  int32_t startValue = 0;
  std::atomic<int> startValueCalls{0};
  // Run inside Log, before and after the line is recorded. Set before the
  // plug-in logs.
  std::function<void()> onLogEnter;
  std::function<void(const char* text, int32_t level)> onLog;

 private:
  mutable std::mutex mutex;  // guards lines
  std::vector<Line> lines;
  std::atomic<int> inLog{0};      // atomic: threads inside Log now
  std::atomic<int> mostInLog{0};  // atomic: the most there ever were
};

// Records the declarations as text, one entry per call.
class Definitions : public IDeviceDefinitions {
 public:
  explicit Definitions(ResultPool* failWith = nullptr) : failWith(failWith) {}
  void DeclareDevice(IHostResult** r, const char* maker, const char* deviceName, const char* version,
                     const char* deviceNameAgain, const char* type, const char* addLabel,
                     const char* systemLabel) override {
    calls.push_back(std::string("device:") + maker + "|" + deviceName + "|" + version + "|" + deviceNameAgain + "|" +
                    type + "|" + addLabel + "|" + systemLabel);
    Fail(r);
  }
  void DeclareParameter(IHostResult** r, const char* name, const char* displayName, const char* description,
                        const char* group, bool hostFlag, const IParameterValue* defaultValue,
                        void* reserved) override {
    const auto* asBool = dynamic_cast<const IParameterValueBool*>(defaultValue);
    calls.push_back(std::string("parameter:") + name + "|" + displayName + "|" + description + "|" + group + "|" +
                    (hostFlag ? "1" : "0") + "|" +
                    (asBool ? std::to_string(asBool->kind) + (asBool->value ? "true" : "false") : "?") + "|" +
                    (reserved ? "extra" : "null"));
    defaults.push_back(defaultValue);
    Fail(r);
  }
  void DeclareCommand(IHostResult** r, const char* name) override {
    calls.push_back(std::string("command:") + name);
    Fail(r);
  }
  void DeclareOutput(IHostResult** r, const char* name, int32_t unitCode) override {
    calls.push_back(std::string("output:") + name + "|" + std::to_string(unitCode));
    Fail(r);
  }
  void DeclareComponent(IHostResult** r, const char* name) override {
    calls.push_back(std::string("component:") + name);
    Fail(r);
  }
  void EndDevice(IHostResult** r) override {
    calls.push_back("end");
    Fail(r);
  }

  std::vector<std::string> calls;
  std::vector<const IParameterValue*> defaults;

 private:
  void Fail(IHostResult** r) { *r = failWith ? failWith->Make("declaration refused") : nullptr; }
  ResultPool* failWith;
};

class Instantiator : public IDeviceInstantiator {
 public:
  struct Offer {
    void* passThroughFirst;
    std::string name;
    void* passThroughSecond;
    std::string nameAgain;
    IDevice* device;
  };

  explicit Instantiator(ResultPool& pool) : pool(pool) {}
  void InstantiateDevice(IHostResult** r, void* passThroughFirst, const char* name, void* passThroughSecond,
                         const char* nameAgain, IDevice* device) override {
    const size_t offer = offers.size();
    offers.push_back({passThroughFirst, name, passThroughSecond, nameAgain, device});
    const bool refused = refuseAll || refuse.count(offer) != 0 || (refuseChance && refuseChance(offer));
    *r = refused ? pool.Make("refused: " + std::string(name)) : nullptr;
    if (refused) return;
    accepted.push_back(device);
    if (onAccept) onAccept(name, device);
  }

  std::set<size_t> refuse;  // offers (0-based, counted over the instantiator's life) to refuse
  bool refuseAll = false;
  std::function<bool(size_t offer)> refuseChance;
  // Runs for each accepted device before InstantiateDevice returns, so that a
  // context attached here already receives the device's first frame.
  std::function<void(const std::string& name, IDevice* device)> onAccept;
  std::vector<Offer> offers;
  std::vector<IDevice*> accepted;

 private:
  ResultPool& pool;
};

// One frame as the host received it.
struct WrittenFrame {
  int32_t sessionId;
  int64_t firstSample;
  int32_t samplesPerChannel;
  std::vector<int32_t> outputIndices;
  int32_t outputCount;
  std::vector<uint32_t> values;
  int32_t valueCount;
  bool valuesMissing;  // a count of values behind a null pointer
  std::thread::id thread;
};

// How a context's writes behave: slow or failing, at random, with a seed.
struct WriteBehaviour {
  double slowChance = 0.0;  // of a WriteFrame sleeping up to maxSlowMs
  int maxSlowMs = 0;
  double failChance = 0.0;  // of a WriteFrame handing back a result
};

class DeviceContext : public IDeviceContext {
 public:
  explicit DeviceContext(ResultPool& pool, CallLog* log = nullptr, std::string tag = "")
      : pool(pool), log(log), tag(std::move(tag)) {}

  void ReadParameter(IHostResult** r, IParameterValue* value, const char* name, const char* secondName) override {
    if (log) log->Add(tag + "read:" + name + "|" + secondName);
    if (onReadParameter) onReadParameter(name);
    std::lock_guard<std::mutex> lock(mutex);
    readCount++;
    if (failEverything || failingParameters.count(name)) {
      *r = pool.Make("no such parameter");
      return;
    }
    auto* asBool = dynamic_cast<IParameterValueBool*>(value);
    auto it = parameters.find(name);
    if (asBool && it != parameters.end()) asBool->value = it->second;
    *r = nullptr;
  }
  uint32_t CommandCount() override { return commandCount; }
  void ReadCommands(IHostResult** r, int32_t* cursor, int64_t* entries, int32_t* changed) override {
    for (size_t i = 0; i < commands.size() && i < commandCount; ++i) entries[i] = commands[i];
    const uint32_t read = commandReads.fetch_add(1);
    *changed = alternateCommandsChanged ? static_cast<int32_t>(read % 2) : commandsChanged;
    *cursor = *cursor + 1;
    *r = failCommands || failEverything ? pool.Make("commands unavailable") : nullptr;
  }
  void WriteFrame(IHostResult** r, int32_t sessionId, int64_t firstSample, int32_t samplesPerChannel,
                  const int32_t* outputIndices, int32_t outputCount, const void* values, int32_t valueCount) override {
    if (shutDown != nullptr && shutDown->load()) writesAfterShutdown.fetch_add(1);
    if (inWrite.fetch_add(1) != 0) overlappingWrites.fetch_add(1);
    // A hook may throw, as a host's WriteFrame may: the write still ends here.
    struct Leave {
      std::atomic<int>& inWrite;
      ~Leave() { inWrite.fetch_sub(1); }
    } leave{inWrite};
    if (log) log->Add(tag + "write");
    {
      std::unique_lock<std::mutex> lock(mutex);
      gateOpen.wait(lock, [&] { return !gateClosed; });
    }
    WrittenFrame frame{sessionId,
                       firstSample,
                       samplesPerChannel,
                       std::vector<int32_t>(outputIndices, outputIndices + outputCount),
                       outputCount,
                       {},
                       valueCount,
                       valueCount > 0 && values == nullptr,
                       std::this_thread::get_id()};
    const auto* v = static_cast<const uint32_t*>(values);
    if (valueCount > 0 && v != nullptr && (keepFrames || onWriteBegins)) frame.values.assign(v, v + valueCount);
    if (onWriteBegins) onWriteBegins(frame);
    int slowMs = 0;
    bool fail = failWrites || failEverything;
    if (behaviour.slowChance > 0 || behaviour.failChance > 0) {
      std::lock_guard<std::mutex> lock(mutex);
      std::uniform_real_distribution<double> chance(0.0, 1.0);
      if (chance(random) < behaviour.slowChance) {
        slowMs = std::uniform_int_distribution<int>(1, behaviour.maxSlowMs)(random);
      }
      fail = fail || chance(random) < behaviour.failChance;
    }
    if (slowMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));
    *r = fail ? pool.Make("write failed") : nullptr;
    if (onWriteEnds) onWriteEnds();
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (keepFrames) frames.push_back(std::move(frame));
      framesWritten.fetch_add(1);
    }
    written.notify_all();
  }
  void NotifyStatusChanged() override {
    if (log) log->Add(tag + "notify");
    notifications.fetch_add(1);
    if (onNotify) onNotify();
  }

  // Holds every WriteFrame until Open().
  void Close() {
    std::lock_guard<std::mutex> lock(mutex);
    gateClosed = true;
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      gateClosed = false;
    }
    gateOpen.notify_all();
  }
  bool WaitForFrames(size_t n, int timeoutMs = testing_support::kLongestWaitMs) {
    std::unique_lock<std::mutex> lock(mutex);
    return written.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return framesWritten.load() >= static_cast<int64_t>(n); });
  }
  bool WaitUntilInWrite(int timeoutMs = testing_support::kLongestWaitMs) {
    return testing_support::Eventually([&] { return inWrite.load() != 0; }, std::chrono::milliseconds(timeoutMs));
  }
  std::vector<WrittenFrame> Frames() const {
    std::lock_guard<std::mutex> lock(mutex);
    return frames;
  }
  int64_t FramesWritten() const { return framesWritten.load(); }
  // Writes slow or fail at random from now on; set before frames flow.
  void Behave(WriteBehaviour how, uint32_t seed) {
    std::lock_guard<std::mutex> lock(mutex);
    behaviour = how;
    random.seed(seed);
  }

  // Scripted before the plug-in reads them.
  std::map<std::string, bool> parameters;
  std::set<std::string> failingParameters;
  uint32_t commandCount = 0;
  std::vector<int64_t> commands;
  int32_t commandsChanged = 0;
  bool alternateCommandsChanged = false;  // changed is 0, 1, 0, 1, ... instead
  bool failCommands = false;
  bool failWrites = false;
  bool failEverything = false;  // every call that can hand back a result does
  bool keepFrames = true;       // off: frames are counted and checked, not kept
  // Set by the test once Shutdown has returned: later writes are counted.
  const std::atomic<bool>* shutDown = nullptr;
  // Run on the writing thread, one write of this context after another
  // unless the plug-in overlaps them; set before frames flow.
  std::function<void(const WrittenFrame&)> onWriteBegins;
  std::function<void()> onWriteEnds;
  std::function<void()> onNotify;
  // Run on the reading thread as ReadParameter begins; set before it is read.
  std::function<void(const char* name)> onReadParameter;

  std::atomic<int> notifications{0};
  std::atomic<int64_t> overlappingWrites{0};
  std::atomic<int64_t> writesAfterShutdown{0};
  int readCount = 0;  // guarded by mutex

 private:
  ResultPool& pool;
  CallLog* log;
  std::string tag;
  mutable std::mutex mutex;  // guards frames, gateClosed, readCount, behaviour, random
  std::condition_variable gateOpen;
  std::condition_variable written;
  bool gateClosed = false;
  std::vector<WrittenFrame> frames;
  WriteBehaviour behaviour;
  std::mt19937 random;
  std::atomic<int> inWrite{0};
  std::atomic<int64_t> framesWritten{0};
  std::atomic<uint32_t> commandReads{0};
};

class SessionDeclaration : public ISessionDeclaration {
 public:
  explicit SessionDeclaration(ResultPool* failWith = nullptr) : failWith(failWith) {}
  void SetSamplePeriod(IHostResult** r, int64_t period) override {
    calls.push_back("period:" + std::to_string(period));
    Fail(r);
  }
  void DeclareTrigger(IHostResult** r, const char* name, int32_t triggerType, int32_t startValue, int32_t reservedFirst,
                      int32_t reservedSecond, bool active) override {
    calls.push_back(std::string("trigger:") + name + "|" + std::to_string(triggerType) + "|" +
                    std::to_string(startValue) + "|" + std::to_string(reservedFirst) + "|" +
                    std::to_string(reservedSecond) + "|" + (active ? "1" : "0"));
    Fail(r);
  }
  void SetSessionFlag(bool flag) override { calls.push_back(std::string("flag:") + (flag ? "1" : "0")); }
  void SetValueCount(IHostResult** r, int32_t count) override {
    calls.push_back("valuecount:" + std::to_string(count));
    Fail(r);
  }
  std::vector<std::string> calls;

 private:
  void Fail(IHostResult** r) { *r = failWith ? failWith->Make("session refused") : nullptr; }
  ResultPool* failWith;
};

// One host: its services, definitions and instantiator, and a context for
// each device it accepted. `BringUp` makes the four calls with which the host
// brings a plug-in (PluginState, or the loaded .vdd) up to devices.
class Host {
 public:
  explicit Host(bool failDeclarations = false) : definitions(failDeclarations ? &pool : nullptr) {}

  template <typename Plugin>
  void BringUp(Plugin& plugin, void* passThroughFirst = nullptr, void* passThroughSecond = nullptr) {
    plugin.Initialise(&services);
    plugin.ProvideDeviceDefinitions(&definitions);
    plugin.BeginDeviceInstantiation(&instantiator);
    plugin.OnManualDeviceInstantiation(passThroughFirst, 0, passThroughSecond);
  }
  // A recording context for every accepted device, attached in order.
  void AttachAll(CallLog* log = nullptr) {
    for (size_t i = contexts.size(); i < instantiator.accepted.size(); ++i) {
      contexts.push_back(std::make_unique<DeviceContext>(pool, log, "dev" + std::to_string(i) + ":"));
      instantiator.accepted[i]->Attach(contexts.back().get());
    }
  }
  IDevice& Device(size_t i) { return *instantiator.accepted.at(i); }
  DeviceContext& Context(size_t i) { return *contexts.at(i); }

  ResultPool pool;
  HostServices services;
  Definitions definitions;
  Instantiator instantiator{pool};
  std::vector<std::unique_ptr<DeviceContext>> contexts;
};

}  // namespace fakes
