// rejected: use of GNU \?: conditional expression extension
// MSVC: error C2059 (syntax error).
#include <cstdint>

#include "device/NumericRules.h"

int32_t RoundedOrOne(double rate) { return SamplesPerChannel(1, rate).value_or(0) ?: 1; }
