// Seeds for the random choices of a stress run: from KAVREN_STRESS_SEED when
// set, so that a failing run can be repeated, else from the clock. Every
// failure message names the seed of its iteration.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

inline uint32_t StressSeed() {
  if (const char* fixed = std::getenv("KAVREN_STRESS_SEED"))
    return static_cast<uint32_t>(std::strtoul(fixed, nullptr, 10));
  return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Fewer rounds in sanitizer builds, whose threads are many times slower.
#if defined(KAVREN_SANITIZED_BUILD)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif
