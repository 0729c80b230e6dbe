/*
 * Logs each device offered under the next position and answers null, or a ledger result if it is
 * refused.
 */
#include "tools/hostsim/DeviceInstantiatorHost.h"

namespace hostsim {

std::string DeviceInstantiatorHost::RefusalMessage(int position) {
  return "host refuses device " + std::to_string(position);
}

void DeviceInstantiatorHost::InstantiateDevice(MocapDigitalDevice::IHostResult** result, void* first, const char* name,
                                               void* third, const char* name2, MocapDigitalDevice::IDevice* device) {
  DeviceOffer offer;
  offer.position = static_cast<int>(offers_.size());
  offer.name = name != nullptr ? name : "(null)";
  offer.name2 = name2 != nullptr ? name2 : "(null)";
  offer.first = first;
  offer.third = third;
  offer.device = device;
  // An empty refusePosition_ equals no position, so then only a null device is refused.
  offer.accepted = device != nullptr && refusePosition_ != offer.position;
  if (result != nullptr) *result = offer.accepted ? nullptr : ledger_.Issue(RefusalMessage(offer.position));
  // Refused offers are kept too: after a refusal at 1 the next is 2.
  offers_.push_back(std::move(offer));
}

}  // namespace hostsim
