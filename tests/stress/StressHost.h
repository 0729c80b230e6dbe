// The host's side of a stress run: an instantiator that attaches a checking
// context to every device it accepts, and host threads that call the device
// operations at random.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/HostInterfaces.h"
#include "tests/fakes/FakeHost.h"
#include "tests/stress/CheckingContext.h"

struct HostTarget {
  ViconDigitalDevice::IDevice* device;
  CheckingContext* context;
};

// Attaches each accepted device before it returns, so that the device's
// first frame already reaches its context.
class StressInstantiator final : public ViconDigitalDevice::IDeviceInstantiator {
 public:
  using ContextFactory = std::function<std::unique_ptr<CheckingContext>(const std::string& name)>;
  StressInstantiator(fakes::ResultPool& pool, ContextFactory makeContext)
      : pool(pool), makeContext(std::move(makeContext)) {}

  void InstantiateDevice(ViconDigitalDevice::IHostResult** result, void*, const char* name, void*, const char*,
                         ViconDigitalDevice::IDevice* device) override {
    const bool refused = refuseAll || refuseChance(offers++);
    if (refused) {
      *result = pool.Make(std::string("refused: ") + name);
      return;
    }
    contexts.push_back(makeContext(name));
    device->Attach(contexts.back().get());
    accepted.push_back({device, contexts.back().get()});
    *result = nullptr;
  }

  // Host thread only, like every instantiation.
  bool refuseAll = false;
  std::function<bool(size_t offer)> refuseChance = [](size_t) { return false; };
  std::vector<HostTarget> accepted;

 private:
  fakes::ResultPool& pool;
  ContextFactory makeContext;
  size_t offers = 0;
  std::vector<std::unique_ptr<CheckingContext>> contexts;
};

// Threads that call DeclareSession, OpenSession, SoftwareStart,
// ProcessCommands, QueryStatus and CloseSession on random devices, with a
// pause of up to a millisecond and a half between calls, until stopped.
// `restartPercent` of the calls are OpenSession or SoftwareStart: many give
// nearly every frame a restart, few leave frames between restarts, where a
// restart that a delivery overwrites would show.
class RandomHostCalls {
 public:
  RandomHostCalls(std::vector<HostTarget> targets, int threadCount, uint32_t seed, fakes::ResultPool* failDeclarations,
                  int restartPercent);
  ~RandomHostCalls() { Stop(); }
  RandomHostCalls(const RandomHostCalls&) = delete;
  RandomHostCalls& operator=(const RandomHostCalls&) = delete;

  void Stop();
  int64_t Calls() const { return calls.load(); }

 private:
  void Run(uint32_t seed);

  const std::vector<HostTarget> targets;
  fakes::ResultPool* const failDeclarations;
  const int restartPercent;
  std::atomic<bool> running{true};  // atomic: cleared by Stop, read by the host threads
  std::atomic<int64_t> calls{0};          // atomic: counted by the host threads, read by the test
  std::atomic<int32_t> sessionValues{0};  // atomic: shared by the host threads
  std::vector<std::thread> threads;       // the test's thread only
};
