// The unit names the host shows for the unit codes a plug-in declares. The
// host simulator stands in for the host, so the table is its own, not the
// plug-in's.
#pragma once

#include <cstdint>
#include <string>

namespace hostsim {

// "V" for 20, "m/s" for 8, ...; "code N" for a code the host does not know.
// UTF-8.
std::string HostUnitName(int32_t unitCode);

}  // namespace hostsim
