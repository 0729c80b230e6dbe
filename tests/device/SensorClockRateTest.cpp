#include "device/SensorClockRate.h"

#include <cstdint>
#include <limits>
#include <random>

#include <gtest/gtest.h>

namespace {

using Estimate = SensorClockRate::Estimate;
using Status = SensorClockRate::Estimate::Status;

// A device of 29 samples per frame at 2148.148 Hz: 13.5 ms frames.
constexpr double kRate = 2148.148148148148;
constexpr int64_t kFrameSamples = 29;
constexpr double kPeriodNanos = 13.5e6;

// A trial as the acquisition thread meets it: it polls every 10 ms plus up
// to pollLateNanos, busyPercent of the polls 10 to 50 ms later still, takes
// every frame ready and meets an empty queue after; the first frame of a
// poll is fresh and makes a point. Before busyFrom the machine is quiet:
// polls up to 1 ms late, one in a hundred later still.
struct Trial {
  double ppm = 0;        // the sensor clock against ours; positive: fast
  double wanderPpm = 0;  // its rate moves by this much from start to end
  double seconds = 60;
  double restartAt = -1;    // seconds in: the hardware restarts, the count from 0
  double stepAt = -1;       // seconds in: from here on the count is off by
  int64_t stepSamples = 0;  // (negative: samples lost unseen)
  int64_t stallNanos = 0;   // and the sensor clock has stalled this long
  int64_t pollLateNanos = 1'000'000;
  int busyPercent = 1;
  double busyFrom = 0;  // seconds in
  int pointEvery = 1;   // only every so many fresh frames are given
  int64_t originNanos = 1'000'000'000;

  explicit Trial(double ppm) : ppm(ppm) {}
  Trial& Seconds(double s) {
    seconds = s;
    return *this;
  }
  Trial& Wander(double p) {
    wanderPpm = p;
    return *this;
  }
  Trial& RestartAt(double s) {
    restartAt = s;
    return *this;
  }
  Trial& StepAt(double s, int64_t samples, int64_t stall = 0) {
    stepAt = s;
    stepSamples = samples;
    stallNanos = stall;
    return *this;
  }
  Trial& Busy(int64_t lateNanos, int percent, double from = 0) {
    pollLateNanos = lateNanos;
    busyPercent = percent;
    busyFrom = from;
    return *this;
  }
  Trial& PointEvery(int n) {
    pointEvery = n;
    return *this;
  }
  Trial& Origin(int64_t nanos) {
    originNanos = nanos;
    return *this;
  }
};

void Feed(SensorClockRate& clock, const Trial& trial) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> unit(0, 1);
  const double period = kPeriodNanos / (1 + trial.ppm * 1e-6);
  const double frames = trial.seconds * 1e9 / period;
  const auto at = [&](double seconds) { return trial.originNanos + static_cast<int64_t>(seconds * 1e9); };
  const int64_t end = at(trial.seconds);
  const int64_t restart = trial.restartAt < 0 ? end : at(trial.restartAt);
  const int64_t step = trial.stepAt < 0 ? end : at(trial.stepAt);
  const int64_t busyAt = at(trial.busyFrom);
  int64_t seriesStart = trial.originNanos;
  int64_t next = 0;  // the next frame of the series
  int64_t stepFrame = -1;
  int fresh = 0;
  const auto ready = [&](int64_t frame) {
    const double made = static_cast<double>(frame + 1);
    // The rate grows by wanderPpm over the trial's frames.
    const double elapsed = period * (made - trial.wanderPpm * 1e-6 * made * made / (2 * frames));
    const int64_t stall = stepFrame >= 0 && frame >= stepFrame ? trial.stallNanos : 0;
    return seriesStart + static_cast<int64_t>(elapsed) + stall;
  };
  for (int64_t now = trial.originNanos; now < end;) {
    if (now >= restart && seriesStart < restart) {
      clock.NewSeries();
      seriesStart = now + 150'000'000;  // the hardware's start
      next = 0;
    }
    if (now >= step && stepFrame < 0) stepFrame = next;
    for (bool first = true; ready(next) <= now; first = false, ++next) {
      const int64_t before = next * kFrameSamples + (stepFrame >= 0 && next >= stepFrame ? trial.stepSamples : 0);
      if (first && ++fresh % trial.pointEvery == 0) clock.Point(now, before);
    }
    const bool busy = now >= busyAt;
    const double late = busy ? static_cast<double>(trial.pollLateNanos) : 1e6;
    const int latePercent = busy ? trial.busyPercent : 1;
    now += 10'000'000 + static_cast<int64_t>(unit(random) * late);
    if (unit(random) * 100 < latePercent) now += static_cast<int64_t>(10e6 + unit(random) * 40e6);
  }
}

Estimate Measure(const Trial& trial) {
  SensorClockRate clock(kRate);
  Feed(clock, trial);
  return clock.Read();
}

const char* Name(Status status) {
  switch (status) {
    case Status::kMeasured: return "measured";
    case Status::kNoRate: return "no rate";
    case Status::kTooShort: return "too short";
    case Status::kUnsteady: return "unsteady";
  }
  return "?";
}

TEST(SensorClockRate, MeasuresTheOffsetAndNamesOnlyWhatIsBeyond) {
  struct Case {
    const char* name;
    Trial trial;
    bool beyond;
  };
  const Case cases[] = {
      {"+1000 ppm", Trial(1000), true},
      {"-1000 ppm", Trial(-1000), true},
      {"on rate", Trial(0), false},
      {"+50 ppm", Trial(50), false},
      {"-50 ppm", Trial(-50), false},
      {"+1000 ppm, 45 s", Trial(1000).Seconds(45), true},
      {"+1000 ppm, every 20th fresh frame", Trial(1000).PointEvery(20), true},
      {"+1000 ppm on a busy machine", Trial(1000).Busy(10'000'000, 10), true},
      {"+50 ppm on a busy machine", Trial(50).Busy(10'000'000, 10), false},
      // The count starts over at the restart: a jump of tens of thousands
      // of samples the series keep apart.
      {"+1000 ppm, a restart", Trial(1000).RestartAt(30), true},
      {"-1000 ppm, a restart", Trial(-1000).RestartAt(30), true},
      {"-50 ppm, a restart", Trial(-50).RestartAt(30), false},
      {"-50 ppm, a restart, the machine busy after it", Trial(-50).RestartAt(30).Busy(25'000'000, 5, 30), false},
      {"+1000 ppm, two series each too short alone", Trial(1000).Seconds(50).RestartAt(25), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Estimate e = Measure(c.trial);
    EXPECT_STREQ(Name(e.status), "measured");
    if (e.status != Status::kMeasured) continue;
    EXPECT_NEAR(e.ppm, c.trial.ppm, e.uncertaintyPpm);
    EXPECT_LT(e.uncertaintyPpm, 50.0);
    EXPECT_NEAR(e.seconds, c.trial.seconds, 1.0);
    EXPECT_EQ(SensorClockRate::Beyond(e), c.beyond);
  }
}

// Fitted, each of the steps would read 150 to 1,000 ppm off its clock.
TEST(SensorClockRate, AStepOrAJumpReadsUnsteadyAndAShortTrialTooShort) {
  struct Case {
    const char* name;
    Trial trial;
    Status status;
  };
  const Case cases[] = {
      {"a frame lost unseen", Trial(0).StepAt(30, -kFrameSamples), Status::kUnsteady},
      {"a frame lost unseen early on", Trial(0).StepAt(8, -kFrameSamples), Status::kUnsteady},
      {"a frame lost unseen late", Trial(0).StepAt(50, -kFrameSamples), Status::kUnsteady},
      {"two frames lost unseen, +200 ppm", Trial(200).StepAt(30, -2 * kFrameSamples), Status::kUnsteady},
      {"a frame lost unseen on a busy machine", Trial(0).StepAt(30, -kFrameSamples).Busy(10'000'000, 10),
       Status::kUnsteady},
      {"the count jumps a frame ahead", Trial(0).StepAt(30, kFrameSamples), Status::kUnsteady},
      {"the sensor clock stalls 40 ms", Trial(0).StepAt(30, 0, 40'000'000), Status::kUnsteady},
      {"a frame lost unseen after a restart", Trial(0).RestartAt(20).StepAt(40, -kFrameSamples), Status::kUnsteady},
      {"a frame lost unseen in a short trial", Trial(0).Seconds(20).StepAt(10, -kFrameSamples), Status::kUnsteady},
      {"+1000 ppm, 30 s", Trial(1000).Seconds(30), Status::kTooShort},
      {"+1000 ppm, every 40th fresh frame", Trial(1000).PointEvery(40), Status::kTooShort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Estimate e = Measure(c.trial);
    EXPECT_STREQ(Name(e.status), Name(c.status));
    EXPECT_FALSE(SensorClockRate::Beyond(e));
  }
}

// Hours of points, from a clock that has run for weeks: the sums keep their
// digits, and a rate that wanders a little as the crystal warms is no step.
TEST(SensorClockRate, HoursKeepTheirPrecision) {
  constexpr int64_t kWeeks = 3 * 7 * 86'400'000'000'000;
  struct Case {
    const char* name;
    Trial trial;
    double ppm;  // the mean rate's
  };
  const Case cases[] = {
      {"+1000 ppm", Trial(1000).Seconds(4 * 3600).Origin(kWeeks), 1000},
      {"-3 ppm", Trial(-3).Seconds(4 * 3600).Origin(kWeeks), -3},
      {"+3 ppm, wandering by 10 ppm", Trial(3).Seconds(4 * 3600).Origin(kWeeks).Wander(10), 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Estimate e = Measure(c.trial);
    EXPECT_STREQ(Name(e.status), "measured");
    if (e.status != Status::kMeasured) continue;
    EXPECT_NEAR(e.ppm, c.ppm, e.uncertaintyPpm);
    EXPECT_LT(e.uncertaintyPpm, 0.01);
  }
}

TEST(SensorClockRate, AnUnusableRateMeasuresNothing) {
  const double rates[] = {0.0, -kRate, std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(), 1e9};
  for (const double rate : rates) {
    SCOPED_TRACE(rate);
    SensorClockRate clock(rate);
    Feed(clock, Trial(1000));
    const Estimate e = clock.Read();
    EXPECT_STREQ(Name(e.status), "no rate");
    EXPECT_EQ(e.points, 0);
    EXPECT_FALSE(SensorClockRate::Beyond(e));
  }
}

TEST(SensorClockRate, OnlyAMeasuredOffsetBeyondTheBoundByItsUncertaintyIsNamed) {
  struct Case {
    const char* name;
    Status status;
    double ppm, uncertaintyPpm;
    bool beyond;
  };
  const Case cases[] = {
      // name, fast or slow
      {"600 +- 50", Status::kMeasured, 600, 50, true},
      {"-600 +- 50", Status::kMeasured, -600, 50, true},
      // beyond the bound, but not by the uncertainty: a guess
      {"600 +- 150", Status::kMeasured, 600, 150, false},
      {"-600 +- 150", Status::kMeasured, -600, 150, false},
      // within the bound
      {"450 +- 0", Status::kMeasured, 450, 0, false},
      // the ppm of no measurement
      {"unsteady", Status::kUnsteady, 5000, 0, false},
      {"too short", Status::kTooShort, 5000, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Estimate e;
    e.status = c.status;
    e.ppm = c.ppm;
    e.uncertaintyPpm = c.uncertaintyPpm;
    EXPECT_EQ(SensorClockRate::Beyond(e), c.beyond);
  }
}

}  // namespace
