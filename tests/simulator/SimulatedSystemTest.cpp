/*
 * Drives a simulated system by hand: calls such as Start, Poll and Stop are given the time as an
 * argument, so frame timing can be checked to the nanosecond without waiting. The usual path is
 * Initialize, optionally Configure, then Start, after which Poll hands out one due frame per call
 * and FrameInfo gives its record; Stop, Close or EndProduction ends the flow of frames. The tests
 * follow what accumulates on the way: sample indices, polled, discarded and overrun counts, and
 * the history of records. Value is also compared with the contents of the frames.
 */
#include "tools/simulator/SimulatedSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "tools/simulator/FramePacing.h"

namespace kavrensim {
namespace {

constexpr int64_t kPeriod = 13500000;
constexpr int64_t kT0 = 5000000000;  // an arbitrary start time on the test's clock

// A system stepped by hand: `now` is the test's clock.
class SimulatedSystemTest : public ::testing::Test {
 protected:
  // A signalDelay of -1 means no automatic start signal, and the metadata the system fills in
  // stays in the fixture for the tests to read.
  void Init(const char* preset, const char* faults = "", int64_t signalDelay = -1) {
    list_ = system_.Initialize(preset, faults, signalDelay, &metadata_);
  }

  // A frame's record, with copies of the arrays FrameInfo lends out.
  struct Polled {
    // Numbers the frames handed out, so frames that were dropped leave no gap in it.
    int64_t sequence;
    int64_t readyNanos;
    // Index of each position's first sample in this frame; unlike sequence, it also counts the
    // samples of dropped frames.
    std::vector<int64_t> firstSample;
    // Values per position, that is samples times channels.
    std::vector<int32_t> counts;
  };

  // Polls everything ready at `now`.
  std::vector<Polled> Drain(int64_t now) {
    // The time stays fixed, so the queue runs dry and the loop ends. A successful Poll has already
    // raised FramesPolled, which makes FramesPolled() - 1 the frame just taken.
    std::vector<Polled> out;
    KavrenFrameBuf frame{};
    while (system_.Poll(now, &frame)) {
      KavrenSimFrameInfo info{};
      EXPECT_TRUE(system_.FrameInfo(system_.FramesPolled() - 1, &info));
      out.push_back(Polled{info.sequence,
                           info.readyNanos,
                           {info.firstSample, info.firstSample + info.positionCount},
                           {info.counts, info.counts + info.positionCount}});
    }
    return out;
  }

  SimulatedSystem system_;
  KavrenMetadataBuf metadata_{};
  const char* list_ = nullptr;
};

TEST_F(SimulatedSystemTest, NoFramesBeforeStartAndNoneAfterStop) {
  Init("small");
  KavrenFrameBuf frame{};
  EXPECT_FALSE(system_.Poll(kT0, &frame));
  EXPECT_FALSE(system_.Poll(kT0 + 100 * kPeriod, &frame));
  system_.Start(kT0 + 100 * kPeriod);
  EXPECT_TRUE(system_.Poll(kT0 + 100 * kPeriod, &frame));
  system_.Stop(kT0 + 110 * kPeriod);
  EXPECT_FALSE(system_.Poll(kT0 + 200 * kPeriod, &frame));
  EXPECT_EQ(system_.FramesPolled(), 1);
  EXPECT_EQ(system_.FramesDiscarded(), 10);  // frames 1..10 were ready and never polled
  system_.Close(kT0 + 300 * kPeriod);
  // A closed system ignores Start until it is initialised again.
  system_.Start(kT0 + 300 * kPeriod);
  EXPECT_FALSE(system_.Poll(kT0 + 400 * kPeriod, &frame));
}

// A stop throws away what its last poll left waiting and what was sampled
// after it; only the first could have been taken.
TEST_F(SimulatedSystemTest, AStopTellsTheFramesLeftWaitingFromThoseSampledAfterTheLastPoll) {
  Init("small");
  KavrenFrameBuf frame{};
  system_.Start(kT0);
  ASSERT_TRUE(system_.Poll(kT0 + 5 * kPeriod, &frame));  // frames 0..5 ready, frame 0 taken
  system_.Stop(kT0 + 8 * kPeriod);
  // Frames 1 to 5 were waiting at the last poll and 6 to 8 came after it.
  EXPECT_EQ(system_.FramesDiscarded(), 8);
  EXPECT_EQ(system_.FramesDiscardedUntaken(), 5);
  system_.Start(kT0 + 100 * kPeriod);  // a new run begins with nothing left waiting
  system_.Stop(kT0 + 102 * kPeriod);
  // The second run adds frames 0 to 2 as discarded. It never polled, so none count as untaken, and
  // both counters carry on from the first run.
  EXPECT_EQ(system_.FramesDiscarded(), 11);
  EXPECT_EQ(system_.FramesDiscardedUntaken(), 5);
}

TEST_F(SimulatedSystemTest, FrameKIsReadyAtStartPlusKPeriodsWithExactCounts) {
  Init("default");
  system_.Configure(true, false, false, false);
  system_.Start(kT0);
  KavrenFrameBuf frame{};
  for (int64_t k = 0; k < 50; ++k) {
    ASSERT_TRUE(system_.Poll(kT0 + k * kPeriod, &frame)) << k;
    EXPECT_FALSE(system_.Poll(kT0 + (k + 1) * kPeriod - 1, &frame)) << k;
  }
  KavrenSimFrameInfo info{};
  ASSERT_TRUE(system_.FrameInfo(49, &info));
  EXPECT_EQ(info.readyNanos, kT0 + 49 * kPeriod);
  EXPECT_EQ(info.polledNanos, kT0 + 49 * kPeriod);
  ASSERT_EQ(info.positionCount, 2);
  EXPECT_EQ(info.counts[0], 29 * 16);
  EXPECT_EQ(info.counts[1], 2 * 48);
  EXPECT_EQ(info.firstSample[0], 49 * 29);
  EXPECT_EQ(info.firstSample[1], 49 * 2);
}

TEST_F(SimulatedSystemTest, CumulativeSamplesStayExactAfterAMillionFrames) {
  Init("grouping");  // its third device carries 3.75 samples per frame
  system_.Start(kT0);
  const std::vector<Polled> early = Drain(kT0 + 999 * kPeriod);
  ASSERT_EQ(early.size(), 1000u);
  // Frame by frame: each block starts where the previous one ended.
  for (size_t k = 1; k < early.size(); ++k) {
    for (int p = 0; p < 3; ++p) {
      const int64_t channels = system_.ChannelCount(p);
      // Dividing by the channel count turns values into samples. At 3.75 samples per frame the
      // third position's blocks start at 0, 3, 7, 11, 15.
      ASSERT_EQ(early[k].firstSample[p], early[k - 1].firstSample[p] + early[k - 1].counts[p] / channels);
    }
  }
  // Skip ahead (the queue drops what is not polled) to frame 999,999.
  const std::vector<Polled> late = Drain(kT0 + 999999 * kPeriod);
  ASSERT_FALSE(late.empty());
  const Polled& last = late.back();
  EXPECT_EQ(last.readyNanos, kT0 + 999999 * kPeriod);
  // Samples in frames 0..999,999 = floor(1,000,000 × 13.5 ms × rate).
  const int64_t expected[3] = {1000000 * 29, 1000000 * 2, 1000000 * 15 / 4};
  // The last frame's start plus its samples is the total of the million frames, whether or not
  // they were polled; a fraction lost at each frame would show here as a large gap.
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(last.firstSample[p] + last.counts[p] / system_.ChannelCount(p), expected[p]) << p;
  }
}

TEST_F(SimulatedSystemTest, QueueKeepsTheNewest4096FramesAndCountsTheRestAsOverruns) {
  Init("small");
  system_.Start(kT0);
  const int64_t due = 5000;
  // Frames 0 to 4999 are due at this time, so 904 have been pushed out.
  EXPECT_EQ(system_.Overruns(kT0 + (due - 1) * kPeriod), due - 4096);
  const std::vector<Polled> frames = Drain(kT0 + (due - 1) * kPeriod);
  ASSERT_EQ(frames.size(), 4096u);
  EXPECT_EQ(frames.front().readyNanos, kT0 + (due - 4096) * kPeriod);
  EXPECT_EQ(frames.front().firstSample[0], (due - 4096) * 29);
  // The oldest frame left is frame 904 of the run, starting at sample 26216, yet the first handed
  // out.
  EXPECT_EQ(frames.front().sequence, 0);
  EXPECT_EQ(system_.Overruns(kT0 + (due - 1) * kPeriod), due - 4096);
  EXPECT_EQ(system_.FramesPolled(), 4096);
}

TEST_F(SimulatedSystemTest, OverrunsAreCountedWithoutAnyPoll) {
  // The first argument is the queue length: frames 0 to 7 fit, frame 8 pushes one out, and by
  // period 20 there are 21 frames and 13 lost.
  SimulatedSystem small(8);
  small.Initialize("small", "", -1, nullptr);
  small.Start(kT0);
  EXPECT_EQ(small.Overruns(kT0 + 7 * kPeriod), 0);
  EXPECT_EQ(small.Overruns(kT0 + 8 * kPeriod), 1);
  EXPECT_EQ(small.Overruns(kT0 + 20 * kPeriod), 13);
  KavrenFrameBuf frame{};
  int polled = 0;
  while (small.Poll(kT0 + 20 * kPeriod, &frame)) ++polled;
  EXPECT_EQ(polled, 8);
}

TEST_F(SimulatedSystemTest, TheQueueFaultShrinksTheQueue) {
  Init("small");
  system_.SetFrameFaults(ParseFaults("queue:8"));
  system_.Start(kT0);
  EXPECT_EQ(system_.Overruns(kT0 + 20 * kPeriod), 13);
  EXPECT_EQ(Drain(kT0 + 20 * kPeriod).size(), 8u);
}

TEST_F(SimulatedSystemTest, SampleIndicesContinueAcrossStopAndStart) {
  Init("small");
  system_.Start(kT0);
  ASSERT_EQ(Drain(kT0 + 3 * kPeriod).size(), 4u);
  system_.Stop(kT0 + 6 * kPeriod + 1);  // frames 4..6 ready, thrown away
  EXPECT_EQ(system_.FramesDiscarded(), 3);
  EXPECT_EQ(system_.FramesDiscardedUntaken(), 0);  // sampled after the poll that found the queue empty
  // The odd offset puts the new run off the old run's grid, so frame times must restart from this
  // moment.
  const int64_t restart = kT0 + 1000 * kPeriod + 12345;
  system_.Start(restart);
  const std::vector<Polled> frames = Drain(restart);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].readyNanos, restart);
  EXPECT_EQ(frames[0].sequence, 4);
  // Frames 0 to 6 used up seven frames of samples, including the three thrown away. The long pause
  // itself adds none, and sequence moves on only by the four polled.
  EXPECT_EQ(frames[0].firstSample[0], 7 * 29);
  EXPECT_EQ(frames[0].firstSample[1], 7 * 2);
}

// The end of a run: what was ready stays pollable, nothing more becomes ready,
// the polls (empty ones too) are counted, and the next start produces again.
TEST_F(SimulatedSystemTest, EndingProductionKeepsTheFramesReadyAndMakesNoMore) {
  Init("small");
  system_.Start(kT0);
  ASSERT_EQ(Drain(kT0 + 2 * kPeriod).size(), 3u);
  const int64_t callsBefore = system_.PollCalls();
  // Production ends here but the waiting frames can still be polled, in contrast to Stop, which
  // throws them away.
  system_.EndProduction(kT0 + 7 * kPeriod);  // frames 3..7 ready
  EXPECT_EQ(system_.FramesWaiting(kT0 + 100 * kPeriod), 5);
  const std::vector<Polled> rest = Drain(kT0 + 100 * kPeriod);
  ASSERT_EQ(rest.size(), 5u);
  EXPECT_EQ(rest.back().sequence, 7);
  EXPECT_EQ(system_.FramesWaiting(kT0 + 200 * kPeriod), 0);
  EXPECT_EQ(system_.PollCalls(), callsBefore + 6);  // five frames and the empty poll that ended Drain
  system_.Stop(kT0 + 300 * kPeriod);
  EXPECT_EQ(system_.FramesDiscarded(), 0);
  system_.Start(kT0 + 400 * kPeriod);
  EXPECT_EQ(Drain(kT0 + 402 * kPeriod).size(), 3u);
}

TEST_F(SimulatedSystemTest, StartTriggerHoldsFramesUntilTheSignal) {
  Init("small");
  system_.Configure(true, true, false, false);
  system_.StartSignal(kT0 - 1);  // not armed yet: ignored
  system_.Start(kT0);
  EXPECT_TRUE(system_.WaitingForSignal());
  KavrenFrameBuf frame{};
  EXPECT_FALSE(system_.Poll(kT0 + 50 * kPeriod, &frame));
  // While the start is held no frame is sampled, so nothing can overrun however long it lasts.
  EXPECT_EQ(system_.Overruns(kT0 + 10000 * kPeriod), 0);
  const int64_t signal = kT0 + 10000 * kPeriod + 777;
  system_.StartSignal(signal);
  const std::vector<Polled> frames = Drain(signal + kPeriod);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].readyNanos, signal);
  EXPECT_EQ(frames[0].firstSample[0], 0);
  // The setting holds for later starts too.
  system_.Stop(signal + kPeriod);
  system_.Start(signal + 2 * kPeriod);
  EXPECT_TRUE(system_.WaitingForSignal());
  system_.Stop(signal + 3 * kPeriod);
  system_.Configure(true, false, false, false);
  system_.Start(signal + 4 * kPeriod);
  EXPECT_FALSE(system_.WaitingForSignal());
}

TEST_F(SimulatedSystemTest, AutomaticStartSignalFiresAtItsDelay) {
  const int64_t delay = 30000000;
  Init("small", "", delay);
  system_.Configure(true, true, false, false);
  system_.Start(kT0);
  KavrenFrameBuf frame{};
  EXPECT_FALSE(system_.Poll(kT0 + delay - 1, &frame));
  // Polled late, yet frame 0 must carry the moment the signal fell due and not the time of the
  // poll.
  const std::vector<Polled> frames = Drain(kT0 + delay + 2 * kPeriod + 5);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].readyNanos, kT0 + delay);
}

TEST_F(SimulatedSystemTest, FrameValuesAreSampleMajorAndMatchValue) {
  Init("grouping");
  system_.Start(kT0);
  KavrenFrameBuf frame{};
  // Six frames take in the third position's uneven blocks of 3 and 4 samples.
  for (int64_t k = 0; k < 6; ++k) {
    ASSERT_TRUE(system_.Poll(kT0 + k * kPeriod, &frame));
    KavrenSimFrameInfo info{};
    ASSERT_TRUE(system_.FrameInfo(k, &info));
    const auto* values = static_cast<const uint32_t*>(frame.values);
    int64_t offset = 0;
    for (int32_t p = 0; p < 3; ++p) {
      const int32_t channels = system_.ChannelCount(p);
      ASSERT_EQ(frame.counts[p], info.counts[p]);
      ASSERT_EQ(frame.counts[p] % channels, 0);
      for (int32_t i = 0; i < frame.counts[p]; ++i) {
        uint32_t bits = 0;
        // With 6 channels, value 8 is channel 2 of the block's second sample.
        ASSERT_TRUE(system_.Value(p, i % channels, info.firstSample[p] + i / channels, &bits));
        ASSERT_EQ(values[offset + i], bits) << "frame " << k << " position " << p << " value " << i;
      }
      // The positions lie one after another in a single array, so the next begins after all values
      // of this one.
      offset += frame.counts[p];
    }
  }
}

TEST_F(SimulatedSystemTest, ValuesLookLikeEmgAndAccelerationAndDifferBetweenChannels) {
  Init("default");
  // A minute of EMG samples, 128888 in whole numbers; stepping by 7 keeps the number of calls
  // down.
  const int64_t oneMinute = 60 * 58000 / 27;
  float emgPeak = 0;
  float emgMin = 1;
  for (int64_t s = 0; s < oneMinute; s += 7) {
    uint32_t bits = 0;
    ASSERT_TRUE(system_.Value(0, 3, s, &bits));
    float v;
    // Value returns the raw bits of a float; memcpy reinterprets them without breaking the
    // aliasing rules.
    std::memcpy(&v, &bits, sizeof v);
    emgPeak = std::max(emgPeak, std::fabs(v));
    emgMin = std::min(emgMin, std::fabs(v));
  }
  // In volts: the peak must lie between 0.5 mV and 10 mV.
  EXPECT_GT(emgPeak, 5e-4f);
  EXPECT_LT(emgPeak, 1e-2f);
  uint32_t a = 0, b = 0, z = 0;
  ASSERT_TRUE(system_.Value(0, 0, 1000, &a));
  ASSERT_TRUE(system_.Value(0, 1, 1000, &b));
  EXPECT_NE(a, b);
  ASSERT_TRUE(system_.Value(1, 2, 1000, &z));  // sensor 1, ACC Z: gravity plus motion
  float zValue;
  std::memcpy(&zValue, &z, sizeof zValue);
  EXPECT_GT(zValue, 6.0f);
  EXPECT_LT(zValue, 14.0f);
}

TEST_F(SimulatedSystemTest, ValueRejectsWhatDoesNotExist) {
  uint32_t bits = 0;
  EXPECT_FALSE(system_.Value(0, 0, 0, &bits));  // not initialised
  Init("default");
  // Channel 47 is the last of the 48 accelerometer channels. No start was needed, since values can
  // be asked for without a run.
  EXPECT_TRUE(system_.Value(1, 47, 0, &bits));
  EXPECT_FALSE(system_.Value(1, 48, 0, &bits));
  EXPECT_FALSE(system_.Value(2, 0, 0, &bits));
  EXPECT_FALSE(system_.Value(-1, 0, 0, &bits));
  EXPECT_FALSE(system_.Value(0, -1, 0, &bits));
  EXPECT_FALSE(system_.Value(0, 0, -1, &bits));
}

TEST_F(SimulatedSystemTest, HistoryKeepsTheMostRecentFrames) {
  // The second argument is the number of records kept: of frames 0 to 19, the last eight, 12 to
  // 19, remain.
  SimulatedSystem small(4096, 8);
  small.Initialize("small", "", -1, nullptr);
  small.Start(kT0);
  KavrenFrameBuf frame{};
  int polled = 0;
  while (small.Poll(kT0 + 19 * kPeriod, &frame)) ++polled;
  ASSERT_EQ(polled, 20);
  KavrenSimFrameInfo info{};
  EXPECT_FALSE(small.FrameInfo(11, &info));
  ASSERT_TRUE(small.FrameInfo(12, &info));
  EXPECT_EQ(info.sequence, 12);
  EXPECT_EQ(info.firstSample[0], 12 * 29);
  EXPECT_TRUE(small.FrameInfo(19, &info));
  EXPECT_FALSE(small.FrameInfo(20, &info));
  EXPECT_FALSE(small.FrameInfo(-1, &info));
}

TEST_F(SimulatedSystemTest, InitializeReportsTheListAndRatesAndResetsCounters) {
  Init("small");
  system_.Start(kT0);
  ASSERT_FALSE(Drain(kT0 + 5 * kPeriod).empty());
  Init("grouping");
  EXPECT_EQ(system_.FramesPolled(), 0);
  EXPECT_FALSE(system_.Running());
  EXPECT_STREQ(system_.PresetName(), "grouping");
  EXPECT_EQ(metadata_.blockCount, 1);
  ASSERT_NE(metadata_.sampleRates, nullptr);
  EXPECT_EQ(metadata_.sampleRates[6], 2500.0 / 9.0);
  EXPECT_EQ(std::string(list_).substr(0, 16), "GRP-A+1|GRP-A+2|");
  KavrenSimFrameInfo info{};
  EXPECT_FALSE(system_.FrameInfo(0, &info));
  Init("empty");
  EXPECT_STREQ(list_, "");
  // Even with no entries the rates pointer must not be null, so callers can rely on it.
  EXPECT_NE(metadata_.sampleRates, nullptr);
  system_.Start(kT0);
  KavrenFrameBuf frame{};
  EXPECT_TRUE(system_.Poll(kT0, &frame));  // frames with no positions still come
  EXPECT_NE(frame.counts, nullptr);
}

// A sensor clock off by P ppm brings frames that much more or less often,
// each still with its nominal samples; the rate the system names stays nominal.
TEST_F(SimulatedSystemTest, AClockOffByPpmMovesTheFramesNotTheirSamples) {
  struct Case {
    double ppm;
    int64_t period;  // 13.5 ms / (1 + ppm / 1e6), to the nanosecond
  };
  // 13,500,000 / 1.0002 is about 13,497,300.5, which rounds to 13,497,301. The last case asks for
  // 5000 ppm and gets the period for 1000.
  for (const Case c : {Case{200.0, 13497301}, Case{-200.0, 13502701}, Case{0.0, kPeriod},
                       Case{5000.0, 13486513}}) {  // clamped to +1000 ppm
    SCOPED_TRACE(c.ppm);
    system_.SetClockPpm(c.ppm);
    Init("small");
    EXPECT_EQ(system_.FramePeriod(), c.period);
    system_.Start(kT0);
    const std::vector<Polled> frames = Drain(kT0 + 1000 * c.period);
    ASSERT_EQ(frames.size(), 1001u);
    // Frame times are whole multiples of the rounded period, so after 1000 frames they still match
    // to the nanosecond.
    EXPECT_EQ(frames[1000].readyNanos, kT0 + 1000 * c.period);
    EXPECT_EQ(frames[1000].firstSample[0], 1000 * 29);
    EXPECT_EQ(frames[1000].counts[0], 29 * 2);
    int64_t num = 0, den = 0;
    ASSERT_TRUE(system_.SampleRate(0, &num, &den));
    EXPECT_EQ(num * 27, 58000 * den);
    system_.Close(kT0 + 1001 * c.period);
  }
}

TEST_F(SimulatedSystemTest, BlockCountStretchesTheFrame) {
  Init("block:2");
  EXPECT_EQ(metadata_.blockCount, 2);
  system_.Start(kT0);
  // Two blocks make a frame last 27 ms, so only frames 0 and 1 are due after two of the single
  // periods, each with twice the samples.
  const std::vector<Polled> frames = Drain(kT0 + 2 * kPeriod);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].readyNanos, kT0 + 2 * kPeriod);
  EXPECT_EQ(frames[1].counts[0], 58 * 16);
  EXPECT_EQ(frames[1].counts[1], 4 * 48);
}

}  // namespace
}  // namespace kavrensim
