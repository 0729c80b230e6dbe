// accepted
// The standard C++ the constructs beside this file stand in for: it must
// compile with the product's flags, or a rejection of theirs proves nothing.
#include <cstdint>
#include <vector>

#include "device/NumericRules.h"

int32_t SumOfRoundedCounts(int32_t count, const double* rates) {
  std::vector<int32_t> perChannel(static_cast<size_t>(count));
  int32_t sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    perChannel[static_cast<size_t>(i)] = SamplesPerChannel(1, rates[i]).value_or(0);
    sum += perChannel[static_cast<size_t>(i)] != 0 ? perChannel[static_cast<size_t>(i)] : 1;
  }
  return sum;
}
