/*
 * Wires a fake context and a frame checker to each device as the host accepts it, then lets
 * threads call those devices at random. Accepting a device fills the list of targets, and the
 * callers take their own copy of it, so devices must be brought up before the callers are built.
 * The checkers share one fault record with the end-of-run checks, which are made once the
 * plug-in's shutdown has returned.
 */
#include "tests/stress/StressHost.h"

#include <chrono>
#include <random>

StressHost::StressHost(HostBehaviour behaviour, uint32_t seed, OracleFactory makeOracle)
    : fakes::Host(behaviour.resultsEverywhere), behaviour(behaviour), makeOracle(std::move(makeOracle)), seed(seed) {
  instantiator.onAccept = [this](const std::string& name, MocapDigitalDevice::IDevice* device) {
    int32_t outputCount = 0;
    // The factory also fills outputCount, so it must run before the checker is built. The this->
    // picks the member, since the constructor's parameter of that name is gone by the time this
    // runs.
    std::unique_ptr<BlockOracle> oracle = this->makeOracle(name, outputCount);
    checkers.push_back(std::make_unique<FrameChecker>(name, outputCount, std::move(oracle), faults));
    contexts.push_back(std::make_unique<fakes::DeviceContext>(pool));
    fakes::DeviceContext& context = *contexts.back();
    context.commandCount = 1;
    context.commands = {0};
    context.alternateCommandsChanged = true;
    context.failEverything = this->behaviour.resultsEverywhere;
    context.shutDown = &shutDown;
    // Each device gets its own seed: a host seeded with 10 gives its first device 11 and its
    // second 12.
    context.Behave(this->behaviour.writes, ++this->seed);
    checkers.back()->Watch(context);
    // Attached last, because frames may flow from here on and the context's settings and hooks
    // must be in place before they do.
    device->Attach(&context);
    targets.push_back({device, &context, checkers.back().get()});
  };
}

void StressHost::ShutdownReturned() {
  shutDown.store(true);
  for (const HostTarget& target : targets) {
    const std::string& name = target.checker->Name();
    const std::string lost = target.checker->Oracle().CheckNothingLost();
    if (!lost.empty()) faults.Add(name + ": " + lost);
    if (target.context->overlappingWrites.load() != 0) faults.Add(name + ": two WriteFrame calls at once");
  }
}

int64_t StressHost::FramesWritten() const {
  int64_t frames = 0;
  for (const HostTarget& target : targets) frames += target.context->FramesWritten();
  return frames;
}

int64_t StressHost::WritesAfterShutdown() const {
  int64_t writes = 0;
  for (const HostTarget& target : targets) writes += target.context->writesAfterShutdown.load();
  return writes;
}

RandomHostCalls::RandomHostCalls(std::vector<HostTarget> targets, int threadCount, uint32_t seed,
                                 fakes::ResultPool* failDeclarations, int restartPercent)
    : targets(std::move(targets)), failDeclarations(failDeclarations), restartPercent(restartPercent) {
  // With no targets, size() - 1 in Run would wrap round to a huge index.
  if (this->targets.empty()) return;
  // Spreads the seeds so that threads draw different sequences: seed 100 gives 8019 and 15938 to
  // the first two.
  for (int t = 0; t < threadCount; ++t) threads.emplace_back([this, seed, t] { Run(seed + 7919u * (t + 1)); });
}

void RandomHostCalls::Stop() {
  // A thread looks at this flag between calls, so the join waits for its current call and pause. A
  // second Stop, as from the destructor, finds nothing joinable.
  running.store(false);
  for (auto& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

void RandomHostCalls::Run(uint32_t seed) {
  std::mt19937 random(seed);
  // One per thread, because its list of calls has no lock.
  fakes::SessionDeclaration declaration(failDeclarations);
  std::uniform_int_distribution<size_t> pickTarget(0, targets.size() - 1);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> pickRestart(1, 2);
  std::uniform_int_distribution<int> pickOther(3, 6);
  std::uniform_int_distribution<int> pauseMicros(0, 1500);
  while (running.load()) {
    const HostTarget& target = targets[pickTarget(random)];
    // With restartPercent 20, draws 0 to 19 choose a restart, about 10% for each of its two cases,
    // and the other four cases get about 20% each.
    switch (percent(random) < restartPercent ? pickRestart(random) : pickOther(random)) {
      case 1:
        target.checker->RestartBegins();
        target.device->OpenSession();
        target.checker->RestartEnds();
        break;
      case 2:
        target.checker->RestartBegins();
        target.device->SoftwareStart();
        target.checker->RestartEnds();
        break;
      case 3: target.device->ProcessCommands(); break;
      case 4: {
        int32_t status = -1;
        bool declareRequested = false;
        target.device->QueryStatus(&status, &declareRequested);
        break;
      }
      case 5: target.device->CloseSession(); break;
      // The shared counter gives every declaration a different value, starting at 1, whichever
      // thread makes it.
      default: target.device->DeclareSession(sessionValues.fetch_add(1) + 1, &declaration); break;
    }
    calls.fetch_add(1);
    if (declaration.calls.size() > 1000) declaration.calls.clear();
    std::this_thread::sleep_for(std::chrono::microseconds(pauseMicros(random)));
  }
}
