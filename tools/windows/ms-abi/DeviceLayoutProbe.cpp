// Compiled for the Microsoft ABI only to have the compiler lay out the
// virtual table of IDevice as the host's compiler does; nothing runs it.
#include "host/HostInterfaces.h"

namespace {

using namespace MocapDigitalDevice;

class ProbeDevice final : public IDevice {
 public:
  void Attach(IDeviceContext*) override {}
  void ProcessCommands() override {}
  bool DeclareSession(int32_t, ISessionDeclaration*) override { return false; }
  void OpenSession() override {}
  void SoftwareStart() override {}
  void CloseSession() override {}
  void QueryStatus(int32_t*, bool*) override {}
};

}  // namespace

IDevice* MakeProbeDevice() { return new ProbeDevice; }
