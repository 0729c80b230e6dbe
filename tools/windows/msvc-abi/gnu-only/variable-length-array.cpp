// rejected: variable length arrays are a C99 feature
// MSVC: error C2131 (expression did not evaluate to a constant).
#include <cstdint>

#include "device/NumericRules.h"

int32_t SumOfRoundedCounts(int32_t count, const double* rates) {
  int32_t perChannel[count];
  int32_t sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    perChannel[i] = SamplesPerChannel(1, rates[i]).value_or(0);
    sum += perChannel[i];
  }
  return sum;
}
