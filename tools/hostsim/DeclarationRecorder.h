// The host's side of device definitions: records what the plug-in declares,
// in order, and what does not fit the declaration grammar.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/HostInterfaces.h"
#include "tools/hostsim/HostResultLedger.h"

namespace hostsim {

struct DeclaredParameter {
  std::string name;
  std::string displayName;
  std::string description;
  std::string group;
  bool flag = false;
  int32_t defaultKind = -1;         // -1: no default value given
  std::optional<bool> defaultBool;  // set when the default is a bool value
  bool extraIsNull = true;
};

struct DeclaredOutput {
  std::string name;
  int32_t unitCode = 0;
  std::vector<std::string> components;
};

struct DeclaredDevice {
  // maker, name, version, name again, type, add label, system label
  std::array<std::string, 7> texts;
  std::vector<DeclaredOutput> outputs;
  std::vector<DeclaredParameter> parameters;
  std::vector<std::string> commands;
  bool ended = false;

  const std::string& Name() const { return texts[1]; }
  int32_t ChannelCount() const;
  std::vector<std::string> ComponentNames() const;
};

// Only the host thread inside ProvideDeviceDefinitions calls it; read once that returned.
class DeclarationRecorder final : public MocapDigitalDevice::IDeviceDefinitions {
 public:
  // With `failEveryCall`, every declaration hands back a result from `ledger`.
  DeclarationRecorder(HostResultLedger& ledger, bool failEveryCall) : ledger_(ledger), failEveryCall_(failEveryCall) {}

  void DeclareDevice(MocapDigitalDevice::IHostResult** result, const char* maker, const char* name, const char* version,
                     const char* name2, const char* type, const char* addLabel, const char* systemLabel) override;
  void DeclareParameter(MocapDigitalDevice::IHostResult** result, const char* name, const char* displayName,
                        const char* description, const char* group, bool flag,
                        const MocapDigitalDevice::IParameterValue* defaultValue, void* extra) override;
  void DeclareCommand(MocapDigitalDevice::IHostResult** result, const char* name) override;
  void DeclareOutput(MocapDigitalDevice::IHostResult** result, const char* name, int32_t unitCode) override;
  void DeclareComponent(MocapDigitalDevice::IHostResult** result, const char* name) override;
  void EndDevice(MocapDigitalDevice::IHostResult** result) override;

  // Gets every call's line and every problem as it is recorded, so that a
  // file of them holds what came before a crash. Set before the calls.
  void SetLineSink(std::function<void(const std::string& call, bool problem)> sink) { sink_ = std::move(sink); }

  const std::vector<DeclaredDevice>& Devices() const { return devices_; }
  // Every call as the host received it, one line each.
  const std::vector<std::string>& CallSequence() const { return calls_; }
  // Calls out of place: a component without an output, a declaration outside a device...
  const std::vector<std::string>& Problems() const { return problems_; }

 private:
  DeclaredDevice* OpenDevice(const char* call);
  void Call(std::string line);
  void Problem(std::string problem);
  void Answer(MocapDigitalDevice::IHostResult** result, const char* call);

  HostResultLedger& ledger_;
  const bool failEveryCall_;
  std::vector<DeclaredDevice> devices_;
  std::vector<std::string> calls_;
  std::vector<std::string> problems_;
  std::function<void(const std::string&, bool)> sink_;
};

}  // namespace hostsim
