// The faults a host can show when the plug-in writes a frame: a slow write
// and a failing one.
#pragma once

#include <cstdint>

namespace hostsim {

struct WriteFaultPlan {
  int slowMs = 0;
  int slowEvery = 1;        // every Nth frame of a device (from the first)...
  bool slowRandom = false;  // ...or a pseudo-random 1 in N
  int failEvery = 0;        // 0: never
};

struct WriteFaultDecision {
  int sleepMs = 0;
  bool fail = false;
};

// Decided from the frame's ordinal alone, so that runs repeat and no state is shared.
WriteFaultDecision DecideWriteFault(const WriteFaultPlan& plan, int32_t position, int64_t ordinal);

}  // namespace hostsim
