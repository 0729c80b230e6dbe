/*
 * Tests the faults that the simulator can inject, from the text that names them to their effect on
 * discovery and on frames. ParseFaults turns the text into a FaultSet; ApplyDiscoveryFaults
 * changes a SystemModel built from a preset, while frame faults act inside SimulatedSystem as Poll
 * hands frames out. FrameFaultsTest polls once per period, checks each frame against FrameInfo and
 * Value, and keeps the counts for the test to compare.
 */
#include "tools/simulator/Faults.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tools/simulator/Presets.h"
#include "tools/simulator/SimulatedSystem.h"

namespace kavrensim {
namespace {

// Run polls for frame k at kT0 + k x kPeriod, so each poll finds one frame due.
constexpr int64_t kPeriod = 13500000;
constexpr int64_t kT0 = 1000000000;

TEST(ParseFaults, NamesWhatItUnderstoodAndWhatItIgnored) {
  struct Case {
    const char* text;
    const char* name;
    int64_t oversize, negative, noValues;
    bool longTexts, manyEntries;
    // Stands last with a default so that rows without a queue fault can leave it out.
    int64_t queue = 0;
  };
  // A bare oversize or novalues gets the interval 10, while queue needs a number. A number of 0,
  // one that does not parse, or one given to longtexts makes that part unknown: it is reported in
  // the name, and the other parts still apply.
  const Case cases[] = {
      {"", "none", 0, 0, 0, false, false},
      {"none", "none", 0, 0, 0, false, false},
      {"oversize", "oversize:10", 10, 0, 0, false, false},
      {"oversize:3,negative:1", "oversize:3,negative:1", 3, 1, 0, false, false},
      {"novalues:1,longtexts,entries4096", "novalues:1,longtexts,entries4096", 0, 0, 1, true, true},
      {"negative:0", "none (unknown fault \"negative:0\" ignored)", 0, 0, 0, false, false},
      {"oversize:x,bogus", "none (unknown fault \"oversize:x\" ignored) (unknown fault \"bogus\" ignored)", 0, 0, 0,
       false, false},
      {"longtexts:2,novalues", "novalues:10 (unknown fault \"longtexts:2\" ignored)", 0, 0, 10, false, false},
      {"queue:16,negative:2", "queue:16,negative:2", 0, 2, 0, false, false, 16},
      {"queue,queue:0", "none (unknown fault \"queue\" ignored) (unknown fault \"queue:0\" ignored)", 0, 0, 0, false,
       false},
  };
  for (const Case& c : cases) {
    const FaultSet f = ParseFaults(c.text);
    EXPECT_EQ(f.name, c.name) << c.text;
    EXPECT_EQ(f.oversizeEvery, c.oversize) << c.text;
    EXPECT_EQ(f.negativeEvery, c.negative) << c.text;
    EXPECT_EQ(f.noValuesEvery, c.noValues) << c.text;
    EXPECT_EQ(f.longTexts, c.longTexts) << c.text;
    EXPECT_EQ(f.manyEntries, c.manyEntries) << c.text;
    EXPECT_EQ(f.queueFrames, c.queue) << c.text;
  }
}

TEST(DiscoveryFaults, LongTextsMakeEveryAnswerExactly64KiB) {
  SystemModel m = BuildPreset("grouping");
  ApplyDiscoveryFaults(ParseFaults("longtexts"), m);
  size_t checked = 0;
  for (const auto& byId : m.answers) {
    for (const auto& byCode : byId.second) {
      EXPECT_EQ(byCode.second.size(), kLongTextBytes) << byId.first << " code " << byCode.first;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 10u * 3 + 4 * 2 - 1);  // GRP-C answers code 0 once for both roles
  // Padding keeps the grouping: distinct device keys stay distinct.
  EXPECT_EQ(m.positions.size(), 3u);
  EXPECT_STREQ(m.Answer("GRP-C", 9), m.sensors[2].label.c_str());
}

TEST(DiscoveryFaults, LongIdsLengthenSensorKeysAndKeepTheGrouping) {
  SystemModel m = BuildPreset("grouping");
  ApplyDiscoveryFaults(ParseFaults("longids"), m);
  for (const SensorSpec& s : m.sensors) EXPECT_EQ(s.key.size(), kLongTextBytes);
  EXPECT_EQ(m.entries[6].id.size(), kLongTextBytes);      // GRP-C, its own key
  EXPECT_EQ(m.entries[2].id.size(), kLongTextBytes + 4);  // "+1+x"
  // The first bar comes straight after the first id, so the entry list must have been rewritten
  // with the longer ids too.
  EXPECT_EQ(m.entryList.find('|'), m.entries[0].id.size());
  ASSERT_EQ(m.positions.size(), 3u);
  EXPECT_EQ(m.positions[0].channels, (std::vector<int32_t>{0, 4, 2, 3, 8, 9}));
  // The answers have to be filed under the lengthened key as well, or this lookup would miss.
  EXPECT_STREQ(m.Answer(m.sensors[0].key.c_str(), 0), "Quiven EMG Sensor");
}

TEST(DiscoveryFaults, Entries4096ReplacesThePreset) {
  SystemModel m = BuildPreset("small");
  ApplyDiscoveryFaults(ParseFaults("entries4096"), m);
  EXPECT_EQ(m.entries.size(), 4096u);
  EXPECT_EQ(m.sampleRates.size(), 4096u);
  ASSERT_EQ(m.positions.size(), 2u);
  // The two positions together, 1024 + 3072, hold as many channels as there are entries.
  EXPECT_EQ(m.positions[0].channels.size(), 1024u);
  EXPECT_EQ(m.positions[1].channels.size(), 3072u);
}

// Frame faults hit frames N−1, 2N−1, ... of the frames handed out.
class FrameFaultsTest : public ::testing::Test {
 protected:
  void Run(const char* faults, int frames) {
    system_.Initialize("small", faults, -1, nullptr);
    system_.Start(kT0);
    for (int k = 0; k < frames; ++k) {
      KavrenFrameBuf frame{};
      ASSERT_TRUE(system_.Poll(kT0 + k * kPeriod, &frame));
      KavrenSimFrameInfo info{};
      ASSERT_TRUE(system_.FrameInfo(k, &info));
      counts_.push_back({frame.counts[0], frame.counts[1]});
      ASSERT_EQ(info.counts[0], frame.counts[0]);
      ASSERT_EQ(info.counts[1], frame.counts[1]);
      nullValues_.push_back(frame.values == nullptr);
      if (frame.values != nullptr) CheckValues(frame, info);
    }
  }

  // Blocks back to back, each value what kavrensim_value says.
  void CheckValues(const KavrenFrameBuf& frame, const KavrenSimFrameInfo& info) {
    const auto* values = static_cast<const uint32_t*>(frame.values);
    int offset = 0;
    for (int p = 0; p < 2; ++p) {
      const int channels = system_.ChannelCount(p);
      for (int i = 0; i < frame.counts[p]; ++i) {
        uint32_t bits = 0;
        // Channels are interleaved within a block. Position 0 has 2 channels, so its value 5 is
        // channel 5 % 2 = 1, and 5 / 2 = 2 samples after the block's first.
        ASSERT_TRUE(system_.Value(p, i % channels, info.firstSample[p] + i / channels, &bits));
        ASSERT_EQ(values[offset + i], bits) << "position " << p << " value " << i;
      }
      // A count of -1 takes no room; without the clamp the offset would become -1 and position 1
      // would be read from before the buffer.
      offset += std::max(frame.counts[p], 0);
    }
  }

  SimulatedSystem system_;
  std::vector<std::pair<int32_t, int32_t>> counts_;
  std::vector<bool> nullValues_;
};

TEST_F(FrameFaultsTest, OversizeDoublesPositionZeroEveryNthFrameAndTheNextFrameFollowsIt) {
  Run("oversize:3", 9);
  for (int k = 0; k < 9; ++k) {
    // With an interval of 3, frames 2, 5 and 8 are hit.
    const bool hit = k % 3 == 2;
    EXPECT_EQ(counts_[k].first, hit ? 2 * 58 : 58) << k;
    EXPECT_EQ(counts_[k].second, 12) << k;
    EXPECT_FALSE(nullValues_[k]);
  }
  // No sample comes twice: the frame after an oversized block begins after it.
  KavrenSimFrameInfo info{};
  ASSERT_TRUE(system_.FrameInfo(3, &info));
  // Frames 0 and 1 carry 29 samples each and the doubled frame 2 carries 58, so frame 3 starts at
  // 116; position 1 is not affected and starts at 3 x 2 = 6.
  EXPECT_EQ(info.firstSample[0], 4 * 29);
  EXPECT_EQ(info.firstSample[1], 3 * 2);
}

TEST_F(FrameFaultsTest, NegativeGivesPositionZeroCountMinusOne) {
  Run("negative:2", 6);
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(counts_[k].first, k % 2 == 1 ? -1 : 58) << k;
    EXPECT_EQ(counts_[k].second, 12) << k;
  }
}

TEST_F(FrameFaultsTest, NoValuesCountsAsUsualWithNullValues) {
  Run("novalues:1", 3);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(counts_[k], std::make_pair(58, 12)) << k;
    EXPECT_TRUE(nullValues_[k]);
  }
  // The samples of such frames are lost, not postponed.
  KavrenSimFrameInfo info{};
  ASSERT_TRUE(system_.FrameInfo(2, &info));
  // Two frames without values came before this one, yet it starts at 58, not at 0.
  EXPECT_EQ(info.firstSample[0], 2 * 29);
}

TEST_F(FrameFaultsTest, FaultsSetDuringARunApplyFromTheNextFrame) {
  Run("", 2);
  system_.SetFrameFaults(ParseFaults("novalues:1"));
  KavrenFrameBuf frame{};
  // Run has used up frames 0 and 1, so this poll is for frame 2; an interval of 1 hits it wherever
  // the counting starts.
  ASSERT_TRUE(system_.Poll(kT0 + 2 * kPeriod, &frame));
  EXPECT_EQ(frame.values, nullptr);
  EXPECT_STREQ(system_.FaultName(), "novalues:1");
}

}  // namespace
}  // namespace kavrensim
