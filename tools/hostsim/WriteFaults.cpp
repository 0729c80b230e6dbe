/*
 * Decides from the plan, the device position and the frame's ordinal whether a write is slow,
 * fails, or both. The two are chosen independently.
 */
#include "tools/hostsim/WriteFaults.h"

namespace hostsim {

namespace {

uint64_t Mix(uint64_t x) {  // splitmix64 finaliser
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

}  // namespace

WriteFaultDecision DecideWriteFault(const WriteFaultPlan& plan, int32_t position, int64_t ordinal) {
  WriteFaultDecision decision;
  if (plan.slowMs > 0 && plan.slowEvery > 0) {
    // Shifting the position by 40 bits gives each device its own random pattern. Without
    // slowRandom, slowEvery 5 slows ordinals 0, 5 and 10.
    const uint64_t pick = plan.slowRandom
                              ? Mix((static_cast<uint64_t>(position) << 40) ^ static_cast<uint64_t>(ordinal))
                              : static_cast<uint64_t>(ordinal);
    if (pick % static_cast<uint64_t>(plan.slowEvery) == 0) decision.sleepMs = plan.slowMs;
  }
  if (plan.failEvery > 0) decision.fail = ordinal % plan.failEvery == 0;
  return decision;
}

}  // namespace hostsim
