// CPU time the whole process has used, user and system together.
#pragma once

#include <cstdint>

namespace hostsim {

int64_t ProcessCpuNanos();

}  // namespace hostsim
