/*
 * Checks three small arithmetic rules as tables of inputs and expected results: samples from a
 * block count and rate, a period in ticks, and a product of two counts. A result that is not
 * finite or does not fit must come back as an empty optional, never as a wrapped or clamped
 * number.
 */
#include "device/NumericRules.h"

#include <cmath>
#include <limits>

#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

TEST(SamplesPerChannel, RoundsTheProductInItsFixedOrder) {
  struct Case {
    int32_t blockCount;
    double sampleRate;
    boost::optional<int32_t> expected;
  };
  // Truncation would turn 28.999999999999996 into 28. The rows marked exact are sensitive to the
  // order of multiplication, since a product landing just under 4.5 would round to 4.
  const Case cases[] = {
      {1, 2148.148148148148, 29},  // the product is 28.999999999999996
      {1, 2000.0, 27},
      {1, 148.1481481481481, 2},
      {0, 2148.148148148148, 0},
      {2, 2148.148148148148, 58},
      {1, 0.0, 0},
      // Halves go away from zero; to even they would give 2, 2, 0, 4 and -2.
      {1, 111.11111111111111, 2},   // exactly 1.5
      {1, 185.1851851851852, 3},    // exactly 2.5
      {1, 37.03703703703704, 1},    // exactly 0.5
      {1, 333.3333333333333, 5},    // a 333.33 Hz device: exactly 4.5
      {-1, 185.1851851851852, -3},  // -2.5
      {-1, 2000.0, -27},
      {1, kInf, boost::none},
      {1, kNaN, boost::none},
      {std::numeric_limits<int32_t>::max(), 1e12, boost::none},
  };
  // An empty optional equals only another empty one, so a returned 0 fails a row expecting none.
  for (const auto& c : cases) {
    EXPECT_EQ(SamplesPerChannel(c.blockCount, c.sampleRate), c.expected)
        << "blockCount " << c.blockCount << ", rate " << c.sampleRate;
  }
}

TEST(SamplePeriod, RoundsHalvesAwayFromZeroAndRefusesWhatDoesNotFit) {
  struct Case {
    uint32_t tickRate;
    double sampleRate;
    boost::optional<int64_t> expected;
  };
  // Tick rate over sample rate: 135000000 / 2148.148148148148 is about 62844.83, hence 62845. The
  // last quotient, about 4.3e309, overflows a double to infinity.
  const Case cases[] = {
      {100, 40.0, 3},    // 2.5
      {100, 200.0, 1},   // 0.5
      {1000, 400.0, 3},  // 2.5
      {100, 30.0, 3},    // 3.33
      {135000000, 2148.148148148148, 62845},
      {100, 0.0, boost::none},
      {0, 0.0, boost::none},  // NaN
      {100, -40.0, -3},
      {4294967295u, 1e-300, boost::none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SamplePeriod(c.tickRate, c.sampleRate), c.expected)
        << "tick rate " << c.tickRate << ", rate " << c.sampleRate;
  }
}

TEST(ValueCount, IsTheProductWhenItFits) {
  EXPECT_EQ(ValueCount(29, 4), 116);
  EXPECT_EQ(ValueCount(0, 16), 0);
  // One more than the largest int32_t, 2147483647.
  EXPECT_EQ(ValueCount(65536, 32768), boost::none);  // 2^31
  EXPECT_EQ(ValueCount(65535, 32768), 2147450880);
  EXPECT_EQ(ValueCount(-3, 2), -6);
}

}  // namespace
