// How fast a device's sensor system really makes its samples against this
// machine's monotonic clock, in ppm off the rate it declares.
//
// A point is a fresh frame (the first after a poll that came back empty)
// against the samples made before it: it was made at most a poll interval
// before it arrived, where a frame that waited in a backlog may have been
// made any time before. Samples are fitted against time by least squares
// within each series (from one start of the hardware to the next, where the
// count and the sensor clock start over), the series pooled with one slope
// and an intercept each: the jump at a restart is no clock error. The
// arrival jitter, a few ms, averages out over the span a measurement needs.
//
// A clock off its rate and samples lost unseen both leave the count off what
// the nominal rate accounts for; they differ in shape. A fresh frame arrives
// 0 to a poll interval after it was made, and of a few dozen some arrive
// within about a ms of it: the earliest residual of each block of
// kBlockPoints, against the line fitted so far, lies on a floor
// that a late poll does not lift (it delays the rest). An offset grows
// steadily with time: the points fit a line and the floor stays level. A
// step (loss nobody found, a sensor clock that jumps) moves the floor by the
// step; beyond kUnsteadyMillis the measurement reads kUnsteady instead of a
// ppm the step has bent.
//
// Acquisition thread only, once per frame at most; nothing allocates, locks,
// formats or throws.
#pragma once

#include <cstdint>
#include <limits>

class SensorClockRate {
 public:
  struct Estimate {
    enum class Status { kMeasured, kNoRate, kTooShort, kUnsteady };
    Status status = Status::kNoRate;
    // kMeasured only: (measured rate / nominal - 1) * 1e6, positive when the
    // sensor clock runs fast, and about two standard errors of it.
    double ppm = 0;
    double uncertaintyPpm = 0;
    double seconds = 0;  // the span measured: the series' spans summed
    int64_t points = 0;
    // The floor's largest move within a series: what kUnsteady is judged on.
    double strayMillis = 0;
  };

  // A rate that is not finite, not positive or absurd (1e9 Hz or more)
  // leaves nothing to measure.
  explicit SensorClockRate(double nominalRateHz) noexcept;

  // A fresh frame arrived at `nowNanos` with `samplesBefore` samples per
  // channel made before it in this series (handed over or found lost).
  void Point(int64_t nowNanos, int64_t samplesBefore) noexcept;
  // The hardware restarted: the count and the sensor clock start over.
  void NewSeries() noexcept;

  // kUnsteady, once the points strayed, before kTooShort: a step is a
  // finding however short the run.
  Estimate Read() const noexcept;

  // Whether the plug-in names the offset: measured, and beyond
  // kNamedBeyondPpm by more than its uncertainty, so that no noisy estimate
  // is named on a guess.
  static bool Beyond(const Estimate& estimate) noexcept;

  // Well beyond what a crystal's tolerance and the PC clock's explain
  // together (tens of ppm each).
  static constexpr double kNamedBeyondPpm = 500;
  // Every fresh frame arrives 0 to a poll interval (about 10 ms) after it
  // was made, so the floors lie within that of each other however the polls
  // fall against the frames; a step of one 13.5 ms frame moves them beyond.
  static constexpr double kUnsteadyMillis = 10;
  // Enough for some of a block's frames to arrive just after they were made,
  // few enough that the floor shows a step within a second.
  static constexpr int64_t kBlockPoints = 32;
  // A series' first seconds only set its line: over a shorter span a few
  // polls tens of ms late swing it by more than the floor's width. A step
  // that early bends the slope little.
  static constexpr double kSettleSeconds = 2;
  // A crystal's rate wanders by a few ppm over hours as it warms, which moves
  // the floor against the line fitted so far by a sixth of that at most: the
  // floors seen give way to the next by this much of the time between them,
  // so that only a step moves the floor at once.
  static constexpr double kWanderPpm = 10;
  // A step smaller than kUnsteadyMillis passes unseen; in the middle of the
  // span it tilts the line by 1.5 step / span: under 400 ppm over 40 s, so
  // that alone it neither names a clock 100 ppm off nor hides one 1,000 ppm
  // off.
  static constexpr double kMinSeconds = 40;
  // Blocks enough for a step to show, and residuals enough to tell the
  // uncertainty.
  static constexpr int64_t kMinPoints = 4 * kBlockPoints;

 private:
  // Centred sums of one or more series: time in seconds from the series'
  // first point, and samples less what the nominal rate accounts for in that
  // time. What is left is offset and jitter, small beside the count itself,
  // so the residuals keep their digits over hours.
  struct Sums {
    int64_t points = 0;
    double sxx = 0, sxy = 0, syy = 0;
    double seconds = 0;
  };

  const double rate;
  // The current series.
  int64_t firstNanos = 0;
  int64_t firstSamples = 0;
  Sums series;
  double meanT = 0, meanY = 0;
  int64_t blockPoints = 0;  // in the block under way
  double blockFloor = std::numeric_limits<double>::infinity();
  double blockEndT = 0;  // the last block's end
  double floorLow = std::numeric_limits<double>::infinity();
  double floorHigh = -std::numeric_limits<double>::infinity();
  // The series before it.
  Sums done;
  int64_t doneSeries = 0;
  double farthest = 0;  // the floor's largest move in a series, in samples
};
