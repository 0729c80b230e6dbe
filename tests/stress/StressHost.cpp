#include "tests/stress/StressHost.h"

#include <chrono>
#include <random>

RandomHostCalls::RandomHostCalls(std::vector<HostTarget> targets, int threadCount, uint32_t seed,
                                 fakes::ResultPool* failDeclarations, int restartPercent)
    : targets(std::move(targets)), failDeclarations(failDeclarations), restartPercent(restartPercent) {
  if (this->targets.empty()) return;
  for (int t = 0; t < threadCount; ++t) threads.emplace_back([this, seed, t] { Run(seed + 7919u * (t + 1)); });
}

void RandomHostCalls::Stop() {
  running.store(false);
  for (auto& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

void RandomHostCalls::Run(uint32_t seed) {
  std::mt19937 random(seed);
  fakes::SessionDeclaration declaration(failDeclarations);
  std::uniform_int_distribution<size_t> pickTarget(0, targets.size() - 1);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> pickRestart(1, 2);
  std::uniform_int_distribution<int> pickOther(3, 6);
  std::uniform_int_distribution<int> pauseMicros(0, 1500);
  while (running.load()) {
    const HostTarget& target = targets[pickTarget(random)];
    switch (percent(random) < restartPercent ? pickRestart(random) : pickOther(random)) {
      case 1:
        target.context->RestartBegins();
        target.device->OpenSession();
        target.context->RestartEnds();
        break;
      case 2:
        target.context->RestartBegins();
        target.device->SoftwareStart();
        target.context->RestartEnds();
        break;
      case 3:
        target.device->ProcessCommands();
        break;
      case 4: {
        int32_t status = -1;
        bool declareRequested = false;
        target.device->QueryStatus(&status, &declareRequested);
        break;
      }
      case 5:
        target.device->CloseSession();
        break;
      default:
        target.device->DeclareSession(sessionValues.fetch_add(1) + 1, &declaration);
        break;
    }
    calls.fetch_add(1);
    if (declaration.calls.size() > 1000) declaration.calls.clear();
    std::this_thread::sleep_for(std::chrono::microseconds(pauseMicros(random)));
  }
}
