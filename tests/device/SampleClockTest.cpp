// The sample clock across a write: a device's one write at a time reads the
// clock as it begins and moves it on as it ends, while host threads restart
// the count and the acquisition thread passes dropped frames over. Each case
// is a script of those steps, in the order they interleave with the write.
#include "device/SampleClock.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// One step: 'B' a write begins (its index is checked), 'E' the write under
// way ends with `samples`, 'R' OpenSession or SoftwareStart, 'S' a frame of
// `samples` passed over.
struct Step {
  char what;
  int32_t samples = 0;
  int64_t index = 0;  // for 'B': the first-sample index the write must carry
};

struct ClockCase {
  const char* name;
  std::vector<Step> steps;
  int64_t indexAfter;  // where the next write would begin
};
void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

Step Begins(int64_t index) { return {'B', 0, index}; }
Step Ends(int32_t samples) { return {'E', samples}; }
Step Restart() { return {'R'}; }
Step Skip(int32_t samples) { return {'S', samples}; }

class SampleClockScript : public ::testing::TestWithParam<ClockCase> {};

TEST_P(SampleClockScript, EveryWriteCarriesItsTrueIndex) {
  const ClockCase& c = GetParam();
  SampleClock clock;
  SampleClock::Reading began{};
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + " '" + step.what + "'");
    switch (step.what) {
      case 'B':
        began = clock.Read();
        EXPECT_EQ(began.Index(), step.index);
        break;
      case 'E': clock.Advance(began, step.samples); break;
      case 'R': clock.Restart(); break;
      case 'S': clock.Skip(step.samples); break;
      default: FAIL() << "no such step";
    }
  }
  EXPECT_EQ(clock.Index(), c.indexAfter);
}

const ClockCase kClockCases[] = {
    {"writes_follow_each_other", {Begins(0), Ends(20), Begins(20), Ends(20), Begins(40)}, 40},
    // The write under way keeps its index and moves nothing of the new count.
    {"a_restart_during_a_write", {Begins(0), Ends(20), Begins(20), Restart(), Ends(20), Begins(0)}, 0},
    {"a_restart_during_the_first_write", {Begins(0), Restart(), Ends(20), Begins(0), Ends(20), Begins(20)}, 20},
    {"two_restarts_during_a_write", {Begins(0), Ends(5), Begins(5), Restart(), Restart(), Ends(20), Begins(0)}, 0},
    {"a_restart_before_the_write_began", {Begins(0), Ends(20), Restart(), Begins(0), Ends(20), Begins(20)}, 20},
    // Frames passed over while a write is under way add to it.
    {"a_skip_during_a_write", {Begins(0), Skip(7), Ends(20), Begins(27)}, 27},
    {"skips_during_a_write", {Begins(0), Ends(20), Begins(20), Skip(7), Skip(3), Ends(20), Begins(50)}, 50},
    // A skip before the restart belongs to the old count, one after it to the new.
    {"a_skip_then_a_restart_during_a_write", {Begins(0), Skip(7), Restart(), Ends(20), Begins(0)}, 0},
    {"a_restart_then_a_skip_during_a_write",
     {Begins(0), Ends(20), Begins(20), Restart(), Skip(7), Ends(20), Begins(7)},
     7},
    {"negative_counts_move_nothing", {Begins(0), Ends(-5), Begins(0), Skip(-3), Ends(4), Begins(4)}, 4},
};

INSTANTIATE_TEST_SUITE_P(Scripts, SampleClockScript, ::testing::ValuesIn(kClockCases),
                         [](const ::testing::TestParamInfo<ClockCase>& info) { return std::string(info.param.name); });

// The acquisition thread passes frames over while deliveries write, one
// after another: every move lands, none overwrites another.
TEST(SampleClock, SkipsAndWritesAtOnceAddUp) {
  constexpr int kEach = 2000000;
  SampleClock clock;
  std::atomic<int> ready{0};
  const auto together = [&] {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
  };
  std::thread deliveries([&] {
    together();
    for (int i = 0; i < kEach; ++i) clock.Advance(clock.Read(), 3);
  });
  together();
  for (int i = 0; i < kEach; ++i) clock.Skip(1);
  deliveries.join();
  EXPECT_EQ(clock.Index(), int64_t{4} * kEach);
}

}  // namespace
