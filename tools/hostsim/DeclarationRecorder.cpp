/*
 * Plays the host's side of device declaration: it logs each call, builds a list of declared
 * devices and notes calls made out of order. The expected order is DeclareDevice, then its
 * parameters, commands and outputs, each output followed by its components, then EndDevice. Later
 * calls attach to the last device in the list while it is open. A misplaced call is recorded as a
 * problem but still gets its answer, so the plug-in can carry on.
 */
#include "tools/hostsim/DeclarationRecorder.h"

#include "tools/hostsim/HostUnits.h"

namespace hostsim {

namespace {

std::string Text(const char* text) { return text != nullptr ? text : "(null)"; }

// A null pointer stays without quotes, which tells it apart from a string that really reads
// (null).
std::string Quoted(const char* text) { return text != nullptr ? "\"" + std::string(text) + "\"" : "(null)"; }

}  // namespace

// Adds up components, not outputs: outputs with 3 and 1 components make 4 channels.
int32_t DeclaredDevice::ChannelCount() const {
  int32_t count = 0;
  for (const auto& output : outputs) count += static_cast<int32_t>(output.components.size());
  return count;
}

// Names follow declaration order, output by output, so there are as many as ChannelCount gives.
std::vector<std::string> DeclaredDevice::ComponentNames() const {
  std::vector<std::string> names;
  for (const auto& output : outputs) names.insert(names.end(), output.components.begin(), output.components.end());
  return names;
}

// The sink gets the stored copy because the argument has been moved from. Its flag is false for a
// call and true for a problem.
void DeclarationRecorder::Call(std::string line) {
  calls_.push_back(std::move(line));
  if (sink_) sink_(calls_.back(), false);
}

void DeclarationRecorder::Problem(std::string problem) {
  problems_.push_back(std::move(problem));
  if (sink_) sink_(problems_.back(), true);
}

// The result is written on each call with a valid pointer: null normally, or a refusal issued by
// the ledger when failEveryCall_ is set. A refused call has already been recorded by then.
void DeclarationRecorder::Answer(MocapDigitalDevice::IHostResult** result, const char* call) {
  if (result == nullptr) {
    Problem(std::string(call) + " without a result pointer");
    return;
  }
  *result = failEveryCall_ ? ledger_.Issue(std::string("host refuses ") + call) : nullptr;
}

// The pointer leads into devices_, so it holds only until the next device is added; callers use it
// at once.
DeclaredDevice* DeclarationRecorder::OpenDevice(const char* call) {
  if (devices_.empty() || devices_.back().ended) {
    Problem(std::string(call) + " outside a device (before DeclareDevice or after EndDevice)");
    return nullptr;
  }
  return &devices_.back();
}

void DeclarationRecorder::DeclareDevice(MocapDigitalDevice::IHostResult** result, const char* maker, const char* name,
                                        const char* version, const char* name2, const char* type, const char* addLabel,
                                        const char* systemLabel) {
  Call("DeclareDevice(" + Quoted(maker) + ", " + Quoted(name) + ", " + Quoted(version) + ", " + Quoted(name2) + ", " +
       Quoted(type) + ", " + Quoted(addLabel) + ", " + Quoted(systemLabel) + ")");
  // Checked before the new device is added, while back() is still the earlier one. The new device
  // is opened regardless and takes the calls that follow.
  if (!devices_.empty() && !devices_.back().ended)
    Problem("DeclareDevice while device \"" + devices_.back().Name() + "\" is still open");
  DeclaredDevice device;
  // The texts are copied, so the record does not depend on the plug-in keeping its strings.
  device.texts = {Text(maker), Text(name), Text(version), Text(name2), Text(type), Text(addLabel), Text(systemLabel)};
  devices_.push_back(std::move(device));
  Answer(result, "DeclareDevice");
}

void DeclarationRecorder::DeclareParameter(MocapDigitalDevice::IHostResult** result, const char* name,
                                           const char* displayName, const char* description, const char* group,
                                           bool flag, const MocapDigitalDevice::IParameterValue* defaultValue,
                                           void* extra) {
  DeclaredParameter parameter;
  parameter.name = Text(name);
  parameter.displayName = Text(displayName);
  parameter.description = Text(description);
  parameter.group = Text(group);
  parameter.flag = flag;
  parameter.extraIsNull = extra == nullptr;
  std::string shownDefault = "null";
  if (defaultValue != nullptr) {
    parameter.defaultKind = defaultValue->kind;
    shownDefault = "kind " + std::to_string(defaultValue->kind);
    // Only kind 1 is read as a bool; for other kinds the value stays unread and just the kind
    // number is kept and shown.
    if (defaultValue->kind == 1) {
      parameter.defaultBool = static_cast<const MocapDigitalDevice::IParameterValueBool*>(defaultValue)->value;
      shownDefault = std::string("bool ") + (*parameter.defaultBool ? "true" : "false");
    }
  }
  Call("DeclareParameter(" + Quoted(name) + ", " + Quoted(displayName) + ", " + Quoted(description) + ", " +
       Quoted(group) + ", " + (flag ? "true" : "false") + ", " + shownDefault + ", " +
       (extra == nullptr ? "null" : "non-null") + ")");
  // The parameter is moved away here, so the log line above has to be built first.
  if (DeclaredDevice* device = OpenDevice("DeclareParameter")) device->parameters.push_back(std::move(parameter));
  Answer(result, "DeclareParameter");
}

void DeclarationRecorder::DeclareCommand(MocapDigitalDevice::IHostResult** result, const char* name) {
  Call("DeclareCommand(" + Quoted(name) + ")");
  if (DeclaredDevice* device = OpenDevice("DeclareCommand")) device->commands.push_back(Text(name));
  Answer(result, "DeclareCommand");
}

void DeclarationRecorder::DeclareOutput(MocapDigitalDevice::IHostResult** result, const char* name, int32_t unitCode) {
  Call("DeclareOutput(" + Quoted(name) + ", unit " + std::to_string(unitCode) + " (" + HostUnitName(unitCode) + "))");
  if (DeclaredDevice* device = OpenDevice("DeclareOutput"))
    device->outputs.push_back(DeclaredOutput{Text(name), unitCode, {}});
  Answer(result, "DeclareOutput");
}

void DeclarationRecorder::DeclareComponent(MocapDigitalDevice::IHostResult** result, const char* name) {
  Call("DeclareComponent(" + Quoted(name) + ")");
  // A component belongs to the latest output of the open device. Without an output it is reported
  // and not stored.
  if (DeclaredDevice* device = OpenDevice("DeclareComponent")) {
    if (device->outputs.empty())
      Problem("DeclareComponent(" + Quoted(name) + ") before any output of device \"" + device->Name() + "\"");
    else device->outputs.back().components.push_back(Text(name));
  }
  Answer(result, "DeclareComponent");
}

void DeclarationRecorder::EndDevice(MocapDigitalDevice::IHostResult** result) {
  Call("EndDevice()");
  // From here until the next DeclareDevice, further declarations are problems, a second EndDevice
  // among them.
  if (DeclaredDevice* device = OpenDevice("EndDevice")) device->ended = true;
  Answer(result, "EndDevice");
}

}  // namespace hostsim
