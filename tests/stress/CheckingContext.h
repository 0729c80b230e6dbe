// The host's context of one device in a stress or fault run: it checks
// every frame as it is written (index, block, one write at a time, nothing
// after Shutdown returned), and it makes writes slow or failing at random.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "host/HostInterfaces.h"
#include "tests/fakes/FakeHost.h"
#include "tests/stress/BlockOracle.h"
#include "tests/stress/FaultRecord.h"
#include "tests/stress/RestartAwareIndexCheck.h"

struct HostBehaviour {
  double slowWriteChance = 0.0;  // of a WriteFrame sleeping up to maxSlowWriteMs
  int maxSlowWriteMs = 0;
  double failedWriteChance = 0.0;  // of a WriteFrame handing back a result
  bool resultsEverywhere = false;  // every other call that can fail does
};

class CheckingContext final : public ViconDigitalDevice::IDeviceContext {
 public:
  CheckingContext(std::string name, int32_t outputCount, std::unique_ptr<BlockOracle> oracle, FaultRecord& faults,
                  fakes::ResultPool& pool, const std::atomic<bool>& shutDown, HostBehaviour behaviour, uint32_t seed);

  // Host threads bracket each OpenSession and SoftwareStart of the device with these.
  void RestartBegins() { indices.RestartBegins(); }
  void RestartEnds() { indices.RestartEnds(); }

  int64_t FramesWritten() const { return framesWritten.load(); }
  BlockOracle& Oracle() { return *oracle; }
  const std::string& Name() const { return name; }

  void ReadParameter(ViconDigitalDevice::IHostResult** result, ViconDigitalDevice::IParameterValue* value,
                     const char* name, const char* secondName) override;
  uint32_t CommandCount() override { return 1; }
  void ReadCommands(ViconDigitalDevice::IHostResult** result, int32_t* cursor, int64_t* entries,
                    int32_t* changed) override;
  void WriteFrame(ViconDigitalDevice::IHostResult** result, int32_t sessionId, int64_t firstSample,
                  int32_t samplesPerChannel, const int32_t* outputIndices, int32_t outputCount,
                  const void* values, int32_t valueCount) override;
  void NotifyStatusChanged() override {}

 private:
  ViconDigitalDevice::IHostResult* MaybeFail(bool fail, const char* what);

  const std::string name;
  const int32_t outputCount;
  FaultRecord& faults;
  fakes::ResultPool& pool;
  const std::atomic<bool>& shutDown;  // set by the test once Shutdown has returned
  const HostBehaviour behaviour;

  // Atomic: detects two writes of this device at once.
  std::atomic<int> writesInProgress{0};
  // Atomic: counted by delivery threads, read by the test.
  std::atomic<int64_t> framesWritten{0};
  // Atomic: flipped by host threads in ReadCommands.
  std::atomic<uint32_t> commandReads{0};

  std::mutex writeMutex;  // guards indices' write state, oracle and random
  RestartAwareIndexCheck indices;
  std::unique_ptr<BlockOracle> oracle;
  std::mt19937 random;
};
