// rejected: designated initializers are a C\+\+20 extension
// MSVC with /std:c++17: error C7555 (use of designated initializers requires /std:c++20).
#include <cstdint>

struct Rates {
  int32_t blockCount;
  double sampleRate;
};

Rates DefaultRates() { return Rates{.blockCount = 1, .sampleRate = 2148.1481}; }
