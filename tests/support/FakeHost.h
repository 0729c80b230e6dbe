// Recording fakes of the host's objects. Every call is recorded; results can
// be made to fail; result objects count their releases. Thread-safe where the
// plug-in calls from several threads (logging, contexts).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/HostInterfaces.h"
#include "tests/fakes/CallLog.h"

namespace fakes {

using namespace ViconDigitalDevice;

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
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back({text, level});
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

  uint32_t tickRate = 1000000;
  int32_t startValue = 0;
  std::atomic<int> startValueCalls{0};

 private:
  mutable std::mutex mutex;  // guards lines
  std::vector<Line> lines;
};

// Records the declarations as text, one entry per call.
class Definitions : public IDeviceDefinitions {
 public:
  explicit Definitions(ResultPool* failWith = nullptr) : failWith(failWith) {}
  void DeclareDevice(IHostResult** r, const char* maker, const char* name, const char* version, const char* name2,
                     const char* type, const char* addLabel, const char* systemLabel) override {
    calls.push_back(std::string("device:") + maker + "|" + name + "|" + version + "|" + name2 + "|" + type + "|" +
                    addLabel + "|" + systemLabel);
    Fail(r);
  }
  void DeclareParameter(IHostResult** r, const char* name, const char* displayName, const char* description,
                        const char* group, bool flag, const IParameterValue* defaultValue, void* extra) override {
    const auto* asBool = dynamic_cast<const IParameterValueBool*>(defaultValue);
    calls.push_back(std::string("parameter:") + name + "|" + displayName + "|" + description + "|" + group + "|" +
                    (flag ? "1" : "0") + "|" +
                    (asBool ? std::to_string(asBool->kind) + (asBool->value ? "true" : "false") : "?") + "|" +
                    (extra ? "extra" : "null"));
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
  explicit Instantiator(ResultPool& pool) : pool(pool) {}
  void InstantiateDevice(IHostResult** r, void* first, const char* name, void* third, const char* name2,
                         IDevice* device) override {
    const size_t offer = offers.size();
    offers.push_back({first, name, third, name2, device});
    *r = refuse.count(offer) ? pool.Make("refused: " + std::string(name)) : nullptr;
    if (*r == nullptr) accepted.push_back(device);
  }
  struct Offer {
    void* first;
    std::string name;
    void* third;
    std::string name2;
    IDevice* device;
  };
  std::set<size_t> refuse;  // offers (0-based, counted over the instantiator's life) to refuse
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
  std::thread::id thread;
};

class DeviceContext : public IDeviceContext {
 public:
  explicit DeviceContext(ResultPool& pool, CallLog* log = nullptr, std::string tag = "")
      : pool(pool), log(log), tag(std::move(tag)) {}

  void ReadParameter(IHostResult** r, IParameterValue* value, const char* name, const char* secondName) override {
    if (log) log->Add(tag + "read:" + name + "|" + secondName);
    std::lock_guard<std::mutex> lock(mutex);
    readCount++;
    if (failingParameters.count(name)) {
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
    *changed = commandsChanged;
    *cursor = *cursor + 1;
    *r = failCommands ? pool.Make("commands unavailable") : nullptr;
  }
  void WriteFrame(IHostResult** r, int32_t sessionId, int64_t firstSample, int32_t samplesPerChannel,
                  const int32_t* outputIndices, int32_t outputCount, const void* values,
                  int32_t valueCount) override {
    if (log) log->Add(tag + "write");
    inWrite.fetch_add(1);
    {
      std::unique_lock<std::mutex> lock(mutex);
      gateOpen.wait(lock, [&] { return !gateClosed; });
    }
    WrittenFrame frame{sessionId, firstSample, samplesPerChannel,
                       std::vector<int32_t>(outputIndices, outputIndices + outputCount), outputCount,
                       {}, valueCount, std::this_thread::get_id()};
    const auto* v = static_cast<const uint32_t*>(values);
    if (valueCount > 0) frame.values.assign(v, v + valueCount);
    {
      std::lock_guard<std::mutex> lock(mutex);
      frames.push_back(std::move(frame));
    }
    *r = failWrites ? pool.Make("write failed") : nullptr;
    inWrite.fetch_sub(1);
    written.notify_all();
  }
  void NotifyStatusChanged() override {
    if (log) log->Add(tag + "notify");
    notifications.fetch_add(1);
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
  bool WaitForFrames(size_t n, int timeoutMs = 5000) {
    std::unique_lock<std::mutex> lock(mutex);
    return written.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return frames.size() >= n; });
  }
  bool WaitUntilInWrite(int timeoutMs = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (inWrite.load() == 0) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  std::vector<WrittenFrame> Frames() const {
    std::lock_guard<std::mutex> lock(mutex);
    return frames;
  }

  std::map<std::string, bool> parameters;
  std::set<std::string> failingParameters;
  uint32_t commandCount = 0;
  std::vector<int64_t> commands;
  int32_t commandsChanged = 0;
  bool failCommands = false;
  bool failWrites = false;
  std::atomic<int> notifications{0};
  int readCount = 0;  // guarded by mutex

 private:
  ResultPool& pool;
  CallLog* log;
  std::string tag;
  mutable std::mutex mutex;  // guards frames, gateClosed, readCount
  std::condition_variable gateOpen;
  std::condition_variable written;
  bool gateClosed = false;
  std::vector<WrittenFrame> frames;
  std::atomic<int> inWrite{0};
};

class SessionDeclaration : public ISessionDeclaration {
 public:
  explicit SessionDeclaration(ResultPool* failWith = nullptr) : failWith(failWith) {}
  void SetSamplePeriod(IHostResult** r, int64_t period) override {
    calls.push_back("period:" + std::to_string(period));
    Fail(r);
  }
  void DeclareTrigger(IHostResult** r, const char* name, int32_t a, int32_t b, int32_t c, int32_t d,
                      bool flag) override {
    calls.push_back(std::string("trigger:") + name + "|" + std::to_string(a) + "|" + std::to_string(b) + "|" +
                    std::to_string(c) + "|" + std::to_string(d) + "|" + (flag ? "1" : "0"));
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

}  // namespace fakes
