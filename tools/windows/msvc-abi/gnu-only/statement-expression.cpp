// rejected: use of GNU statement expression extension
// MSVC: error C2059 (syntax error).
#include <cstdint>

#include "device/NumericRules.h"

int32_t RoundedOrOne(double rate) {
  return ({
    const auto rounded = SamplesPerChannel(1, rate);
    rounded ? *rounded : 1;
  });
}
