// The host's digital-device interfaces as this plug-in binds to them.
//
// The host calls through virtual-table slots, so the order of the virtual
// functions below is the binary contract: never reorder, insert or remove one.
// Slots the plug-in never calls still exist as reserved placeholders so that
// the slots after them keep their numbers. The host's interfaces (everything
// but IDevice and IParameterValue) have no virtual destructor on purpose: one
// would take slot 0. Their destructors are protected so nothing deletes them
// through these declarations.
//
// Every operation that can fail hands back an IHostResult through its first
// parameter; the host stores null there on success. The caller may read the
// result's Message and must Release it at once.
//
// The namespace is this project's name for the host's SDK and carries no
// binary meaning: the host binds by these slots and by the seven C exports,
// neither of which a name changes.
#pragma once

#include <cstdint>

namespace MocapDigitalDevice {

class IDevice;

class IHostResult {
 public:
  virtual const char* Message() = 0;  // slot 0
  virtual void ReservedSlot1() {}     // slot 1, never called
  virtual void Release() = 0;         // slot 2

 protected:
  ~IHostResult() = default;
};

class IHostServices {
 public:
  // level 1: information, 3: error
  virtual void Log(const char* text, int32_t level) = 0;  // slot 0
  // Ticks per second: TickRate() / sampleRate is the sample period in ticks.
  virtual uint32_t TickRate() = 0;   // slot 1
  virtual int32_t StartValue() = 0;  // slot 2

 protected:
  ~IHostServices() = default;
};

// Value classes of the SDK. The plug-in builds them in place and hands their
// address to the host, which reads or fills them.
class IParameterValue {
 public:
  virtual ~IParameterValue() = default;
  int32_t kind = 0;
};

class IParameterValueBool : public IParameterValue {
 public:
  IParameterValueBool() { kind = 1; }
  bool value = false;
};

class IDeviceDefinitions {
 public:
  // The device's name comes twice: the host shows both texts.
  virtual void DeclareDevice(IHostResult** result, const char* maker, const char* deviceName, const char* version,
                             const char* deviceNameAgain, const char* type, const char* addLabel,
                             const char* systemLabel) = 0;  // slot 0
  // `hostFlag` and `reserved` are the host's; the plug-in passes false and null.
  virtual void DeclareParameter(IHostResult** result, const char* name, const char* displayName,
                                const char* description, const char* group, bool hostFlag,
                                const IParameterValue* defaultValue,
                                void* reserved) = 0;                        // slot 1
  virtual void DeclareCommand(IHostResult** result, const char* name) = 0;  // slot 2
  virtual void DeclareOutput(IHostResult** result, const char* name,
                             int32_t unitCode) = 0;  // slot 3
  // Adds a component to the output declared last.
  virtual void DeclareComponent(IHostResult** result, const char* name) = 0;  // slot 4
  virtual void ReservedSlot5() {}                                             // slot 5
  // Closes the device declared last.
  virtual void EndDevice(IHostResult** result) = 0;  // slot 6

 protected:
  ~IDeviceDefinitions() = default;
};

class IDeviceInstantiator {
 public:
  // A null result means the host took `device`; the plug-in keeps owning it.
  // The two pass-through values are those the host gave OnManualDeviceInstantiation.
  virtual void InstantiateDevice(IHostResult** result, void* passThroughFirst, const char* name,
                                 void* passThroughSecond, const char* nameAgain,
                                 IDevice* device) = 0;  // slot 0

 protected:
  ~IDeviceInstantiator() = default;
};

class IDeviceContext {
 public:
  // Fills `value`; on failure leaves it as it was.
  virtual void ReadParameter(IHostResult** result, IParameterValue* value, const char* name,
                             const char* secondName) = 0;  // slot 0
  virtual void ReservedSlot1() {}                          // slot 1
  virtual uint32_t CommandCount() = 0;                     // slot 2
  // `entries` has room for CommandCount() values.
  virtual void ReadCommands(IHostResult** result, int32_t* cursor, int64_t* entries,
                            int32_t* changed) = 0;  // slot 3
  virtual void WriteFrame(IHostResult** result, int32_t sessionId, int64_t firstSample, int32_t samplesPerChannel,
                          const int32_t* outputIndices, int32_t outputCount, const void* values,
                          int32_t valueCount) = 0;  // slot 4
  virtual void NotifyStatusChanged() = 0;           // slot 5

 protected:
  ~IDeviceContext() = default;
};

class ISessionDeclaration {
 public:
  virtual void SetSamplePeriod(IHostResult** result, int64_t period) = 0;  // slot 0
  // The plug-in declares only the start trigger: type 1, the host's StartValue,
  // 0, 0, active.
  virtual void DeclareTrigger(IHostResult** result, const char* name, int32_t triggerType, int32_t startValue,
                              int32_t reservedFirst, int32_t reservedSecond,
                              bool active) = 0;                         // slot 1
  virtual void SetSessionFlag(bool flag) = 0;                           // slot 2
  virtual void SetValueCount(IHostResult** result, int32_t count) = 0;  // slot 3

 protected:
  ~ISessionDeclaration() = default;
};

// The one interface the plug-in implements. The virtual destructor comes
// first: under the Itanium C++ ABI (GCC, Clang) it takes two table entries,
// under the Microsoft ABI one, so the absolute slot numbers differ between
// the two while the declaration order, which is what each host's compiler
// lays out, stays the contract: destructor, Attach, ProcessCommands,
// DeclareSession, OpenSession, SoftwareStart, CloseSession, QueryStatus.
// The host is built with the Microsoft compiler, so a plug-in for it must be
// too: a MinGW build follows the Itanium layout and suits only a MinGW host,
// such as the host simulator.
class IDevice {
 public:
  virtual ~IDevice() = default;
  virtual void Attach(IDeviceContext* context) = 0;
  virtual void ProcessCommands() = 0;
  virtual bool DeclareSession(int32_t sessionValue, ISessionDeclaration* declaration) = 0;
  virtual void OpenSession() = 0;
  virtual void SoftwareStart() = 0;
  virtual void CloseSession() = 0;
  virtual void QueryStatus(int32_t* status, bool* declareRequested) = 0;
};

// The host sees a device as one table pointer: no data members, no second base.
static_assert(sizeof(IDevice) == sizeof(void*), "IDevice must be a bare interface");

}  // namespace MocapDigitalDevice
