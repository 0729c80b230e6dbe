// The host's side of a stress run: the toolkit's fake host, whose
// instantiator attaches a checked context to every device it accepts, and
// host threads that call the device operations at random.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/HostInterfaces.h"
#include "tests/stress/FaultRecord.h"
#include "tests/stress/FrameChecker.h"
#include "tests/support/FakeHost.h"

struct HostTarget {
  MocapDigitalDevice::IDevice* device;
  fakes::DeviceContext* context;
  FrameChecker* checker;
};

// How the host behaves in a run: its writes, and whether every call that can
// hand back a result does.
struct HostBehaviour {
  fakes::WriteBehaviour writes;
  bool resultsEverywhere = false;
};

class StressHost : public fakes::Host {
 public:
  // The oracle for a device by its name, and the number of outputs it declared.
  using OracleFactory = std::function<std::unique_ptr<BlockOracle>(const std::string& name, int32_t& outputCount)>;

  StressHost(HostBehaviour behaviour, uint32_t seed, OracleFactory makeOracle);

  // Once Shutdown has returned: writes after it are faults; so are frames the
  // system handed out that never reached a device, and overlapping writes.
  void ShutdownReturned();
  int64_t FramesWritten() const;
  int64_t WritesAfterShutdown() const;

  const HostBehaviour behaviour;
  FaultRecord faults;
  // Host thread only, like every instantiation.
  std::vector<HostTarget> targets;

 private:
  OracleFactory makeOracle;
  uint32_t seed;
  std::atomic<bool> shutDown{false};  // atomic: set by the test, read by delivery threads
  std::vector<std::unique_ptr<FrameChecker>> checkers;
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
  std::atomic<bool> running{true};        // atomic: cleared by Stop, read by the host threads
  std::atomic<int64_t> calls{0};          // atomic: counted by the host threads, read by the test
  std::atomic<int32_t> sessionValues{0};  // atomic: shared by the host threads
  std::vector<std::thread> threads;       // the test's thread only
};
