// One session declaration as a device fills it in during DeclareSession.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/HostInterfaces.h"
#include "tools/hostsim/HostResultLedger.h"

namespace hostsim {

// One DeclareTrigger call with its arguments in the order given; a null name is kept as "(null)".
struct DeclaredTrigger {
  std::string name;
  int32_t a = 0, b = 0, c = 0, d = 0;
  bool flag = false;
};

// Filled on the host thread inside DeclareSession; read after it returned.
class SessionDeclarationRecord final : public MocapDigitalDevice::ISessionDeclaration {
 public:
  // The ledger is held by reference and must outlive this record.
  SessionDeclarationRecord(HostResultLedger& ledger, bool failEveryCall)
      : ledger_(ledger), failEveryCall_(failEveryCall) {}

  void SetSamplePeriod(MocapDigitalDevice::IHostResult** result, int64_t period) override;
  void DeclareTrigger(MocapDigitalDevice::IHostResult** result, const char* name, int32_t a, int32_t b, int32_t c,
                      int32_t d, bool flag) override;
  // Has no result to answer with, so it takes effect even when every other call is refused.
  void SetSessionFlag(bool flag) override { sessionFlag = flag; }
  void SetValueCount(MocapDigitalDevice::IHostResult** result, int32_t count) override;

  // An empty optional means the device never made that call; a repeated call replaces the value.
  std::optional<int64_t> samplePeriod;
  std::optional<int32_t> valueCount;
  std::optional<bool> sessionFlag;
  // In call order, with repeats kept.
  std::vector<DeclaredTrigger> triggers;

 private:
  void Answer(MocapDigitalDevice::IHostResult** result, const char* call);

  HostResultLedger& ledger_;
  const bool failEveryCall_;
};

}  // namespace hostsim
