#include "tools/hostsim/HostUnits.h"

namespace hostsim {

std::string HostUnitName(int32_t unitCode) {
  // Spelled as UTF-8 bytes: a compiler that reads sources in another code
  // page would otherwise change them.
  switch (unitCode) {
    case 0: return "none";
    case 1: return "m";
    case 2: return "kg";
    case 3: return "ms";
    case 4:
      return "\xC2\xB0"
             "C";
    case 8: return "m/s";
    case 10: return "rad/s";
    case 12: return "Hz";
    case 13: return "N";
    case 14: return "N\xC2\xB7m";
    case 16: return "W";
    case 18: return "amplitude";
    case 20: return "V";
    case 24: return "\xC2\xB5T";
    case 25: return "unknown unit";
    default: return "code " + std::to_string(unitCode);
  }
}

}  // namespace hostsim
