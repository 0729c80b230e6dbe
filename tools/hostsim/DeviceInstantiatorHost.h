// The host's side of device instantiation: takes the devices offered, in
// order, and refuses the one it was told to.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/HostInterfaces.h"
#include "tools/hostsim/HostResultLedger.h"

namespace hostsim {

struct DeviceOffer {
  int position = 0;  // order of the offer, which is the catalogue position
  std::string name;
  std::string name2;
  void* first = nullptr;
  void* third = nullptr;
  MocapDigitalDevice::IDevice* device = nullptr;
  bool accepted = false;
};

// Only the host thread inside OnManualDeviceInstantiation calls it; read once that returned.
class DeviceInstantiatorHost final : public MocapDigitalDevice::IDeviceInstantiator {
 public:
  DeviceInstantiatorHost(HostResultLedger& ledger, std::optional<int> refusePosition)
      : ledger_(ledger), refusePosition_(refusePosition) {}

  void InstantiateDevice(MocapDigitalDevice::IHostResult** result, void* first, const char* name, void* third,
                         const char* name2, MocapDigitalDevice::IDevice* device) override;

  const std::vector<DeviceOffer>& Offers() const { return offers_; }
  static std::string RefusalMessage(int position);

 private:
  HostResultLedger& ledger_;
  const std::optional<int> refusePosition_;
  std::vector<DeviceOffer> offers_;
};

}  // namespace hostsim
