// Sequences of what a device's context saw, and whether the check must pass them.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "tests/hostsim/FakeSource.h"
#include "tools/hostsim/DeviceCheck.h"

namespace hostsim {
namespace {

using testing::FakeSource;

// Shared by the case table and the first dropped-frame test. With three channels of four samples,
// a right frame holds 12 values, and consecutive frames start at samples 0, 4, 8 and so on.
constexpr int32_t kPosition = 1;
constexpr int32_t kChannels = 3;
constexpr int32_t kSamples = 4;  // per channel and frame

// One event sequence and the single counter it is judged by. The events are built inside the test
// because the written frames come from the source that the check compares them with.
struct SequenceCase {
  const char* name;
  std::function<std::vector<DeviceEvent>(const FakeSource&)> events;
  int64_t DeviceTally::*fault;  // the counter the fault must raise; null: the sequence is clean
  int64_t expected;
  // A case that leaves this out gets a limit far above its few frames, so only the case that sets
  // it can run past what was handed out.
  int64_t handedOut = 1 << 20;  // frames the sensor system has handed out
};

// Opens session 101, declares 12 values per frame and writes one frame per entry. The two session
// events come first, so the frames start at index 2 of the result; cases that edit a frame by
// index rely on that.
std::vector<DeviceEvent> Frames(const FakeSource& source, std::vector<int64_t> firstSamples) {
  std::vector<DeviceEvent> events{SessionDeclaring{101}, SessionDeclared{kSamples * kChannels}};
  int64_t ordinal = 0;
  // The ordinal rises by one whatever the sample index does. A jump in firstSamples is therefore a
  // wrong index on consecutive frames, not a frame lost on the way; a case that needs a loss calls
  // Written with its own ordinal.
  for (int64_t first : firstSamples) events.push_back(source.Written(kPosition, ordinal++, first));
  return events;
}

IndexRestart Restart() { return IndexRestart{"OpenSession"}; }

const SequenceCase kCases[] = {
    {"clean stream",
     [](const FakeSource& s) {
       return Frames(s, {0, 4, 8, 12, 16});
     },
     nullptr, 0},
    {"restart after OpenSession",
     [](const FakeSource& s) {
       auto e = Frames(s, {0, 4});
       e.push_back(Restart());
       e.push_back(s.Written(kPosition, 2, 0));
       e.push_back(s.Written(kPosition, 3, 4));
       return e;
     },
     nullptr, 0},
    {"frame in flight at the restart keeps the old count once",
     [](const FakeSource& s) {
       // The two frames end at sample 8, so the frame at 8 after the restart still carries on the
       // old count. The one after it has to begin at 0.
       auto e = Frames(s, {0, 4});
       e.push_back(Restart());
       e.push_back(s.Written(kPosition, 2, 8));
       e.push_back(s.Written(kPosition, 3, 0));
       return e;
     },
     nullptr, 0},
    {"OpenSession then SoftwareStart, one frame between",
     [](const FakeSource& s) {
       // Each restart brings its own allowance of one late frame: 0 starts the count after
       // OpenSession, 4 continues it past SoftwareStart, and the next 0 obeys SoftwareStart.
       auto e = Frames(s, {0});
       e.push_back(Restart());
       e.push_back(s.Written(kPosition, 1, 0));
       e.push_back(IndexRestart{"SoftwareStart"});
       e.push_back(s.Written(kPosition, 2, 4));
       e.push_back(s.Written(kPosition, 3, 0));
       return e;
     },
     nullptr, 0},
    {"a restart that reaches a frame at 0 in flight starts the next at 0 again",
     [](const FakeSource& s) {
       // The first 0 after the restart may itself be the frame in flight, so a second 0 is
       // accepted as the true start, and 4 then follows from that one.
       auto e = Frames(s, {0, 4});
       e.push_back(Restart());
       e.push_back(s.Written(kPosition, 2, 0));
       e.push_back(s.Written(kPosition, 3, 0));
       e.push_back(s.Written(kPosition, 4, 4));
       return e;
     },
     nullptr, 0},
    {"but once only",
     [](const FakeSource& s) {
       // Same start as the case above, but the third frame at 0 has no allowance left and overlaps
       // the second.
       auto e = Frames(s, {0, 4});
       e.push_back(Restart());
       e.push_back(s.Written(kPosition, 2, 0));
       e.push_back(s.Written(kPosition, 3, 0));
       e.push_back(s.Written(kPosition, 4, 0));
       return e;
     },
     &DeviceTally::overlaps, 1},
    {"a frame in flight at the restart may not carry the old count twice",
     [](const FakeSource& s) {
       // Sample 4 uses up the allowance for the frame in flight; 8 carries the old count a second
       // time and is the one counted.
       auto e = Frames(s, {0});
       e.push_back(IndexRestart{"SoftwareStart"});
       e.push_back(s.Written(kPosition, 1, 4));
       e.push_back(s.Written(kPosition, 2, 8));
       return e;
     },
     &DeviceTally::notRestarted, 1},
    {"OpenSession and SoftwareStart back to back, then frames from 0",
     [](const FakeSource& s) {
       auto e = Frames(s, {0, 4});
       e.push_back(Restart());
       e.push_back(IndexRestart{"SoftwareStart"});
       e.push_back(s.Written(kPosition, 2, 0));
       e.push_back(s.Written(kPosition, 3, 4));
       return e;
     },
     nullptr, 0},
    {"gap",
     [](const FakeSource& s) {
       // Samples 8 to 11 are skipped although the ordinals run on, so no lost frame explains the
       // jump. The counter goes up by one per gap, not per missing sample.
       return Frames(s, {0, 4, 12});
     },
     &DeviceTally::gaps, 1},
    {"duplicate index",
     [](const FakeSource& s) {
       return Frames(s, {0, 4, 4, 8});
     },
     &DeviceTally::overlaps, 1},
    {"restart without OpenSession",
     [](const FakeSource& s) {
       // Two frames repeat old indices but only one overlap is expected: after the jump back to 0
       // the count goes on from that frame's end, so the last 4 is in order.
       return Frames(s, {0, 4, 0, 4});
     },
     &DeviceTally::overlaps, 1},
    {"first frame not at 0",
     [](const FakeSource& s) {
       // A stream has to begin at sample 0, so a late start counts as a gap even with no frame
       // before it.
       return Frames(s, {4, 8});
     },
     &DeviceTally::gaps, 1},
    {"restart ignored",
     [](const FakeSource& s) {
       auto e = Frames(s, {0, 4});
       e.push_back(Restart());
       e.push_back(s.Written(kPosition, 2, 8));
       e.push_back(s.Written(kPosition, 3, 12));
       return e;
     },
     &DeviceTally::notRestarted, 1},
    {"new session counted from the in-flight frame's end",
     [](const FakeSource& s) {
       // After the restart only 8 (the old count) or 0 (the new one) would do. Sample 4 is
       // neither, and it lies below the old count's end, hence an overlap.
       auto e = Frames(s, {0, 4});
       e.push_back(Restart());
       e.push_back(s.Written(kPosition, 2, 4));
       return e;
     },
     &DeviceTally::overlaps, 1},
    {"one value wrong",
     [](const FakeSource& s) {
       auto e = Frames(s, {0, 4, 8});
       // e[3] is the second frame, after the two session events. Flipping the lowest bit of one
       // value shows that values are compared bit for bit, with no tolerance.
       std::get<WrittenFrame>(e[3]).bits[5] ^= 1u;
       return e;
     },
     &DeviceTally::valuesWrong, 1},
    {"another position's block",
     [](const FakeSource& s) {
       // The index 4 is the right one, so only the values can give the frame away. All 12 are
       // expected to be wrong, which needs the fake source to give the two positions different
       // values throughout.
       auto e = Frames(s, {0});
       e.push_back(s.Written(kPosition - 1, 1, 4));
       return e;
     },
     &DeviceTally::valuesWrong, kSamples* kChannels},
    {"a frame dropped, the next one written without its gap: a shift",
     [](const FakeSource& s) {
       auto e = Frames(s, {0});
       e.push_back(s.Written(kPosition, 2, 4));  // frame 2's samples at frame 1's index
       return e;
     },
     &DeviceTally::misplacedSamples, kSamples},
    {"channel-major instead of sample-major",
     [](const FakeSource& s) {
       auto e = Frames(s, {0});
       WrittenFrame& frame = std::get<WrittenFrame>(e.back());
       std::vector<uint32_t> transposed;
       // Sample i of channel c moves from index i * 3 + c to c * 4 + i; sample 1 of channel 0, for
       // example, goes from 3 to 1. Only indices 0 and 11 map to themselves, which leaves 10 wrong
       // values.
       for (int c = 0; c < kChannels; ++c)
         for (int i = 0; i < kSamples; ++i) transposed.push_back(frame.bits[i * kChannels + c]);
       frame.bits = transposed;
       return e;
     },
     &DeviceTally::valuesWrong, kSamples* kChannels - 2},  // first and last value stay in place
    {"short frame",
     [](const FakeSource& s) {
       auto e = Frames(s, {0});
       WrittenFrame& frame = std::get<WrittenFrame>(e.back());
       // Drops the last sample of all three channels and lowers valueCount with it, so the frame
       // agrees with its own 9 values and differs from the 12 handed out.
       frame.bits.resize(frame.bits.size() - kChannels);
       frame.valueCount -= kChannels;
       return e;
     },
     &DeviceTally::countMismatches, 1},
    {"samples per channel not the count's",
     [](const FakeSource& s) {
       auto e = Frames(s, {0});
       std::get<WrittenFrame>(e.back()).samplesPerChannel = kSamples + 1;
       return e;
     },
     &DeviceTally::samplesPerChannelMismatches, 1},
    {"frame the sensor system never handed out",
     [](const FakeSource& s) {
       // With handedOut at 2 the source knows ordinals 0 and 1, so the third frame is the unknown
       // one.
       return Frames(s, {0, 4, 8});
     },
     &DeviceTally::framesUnknownToSource, 1, 2},
    {"wrong output indices",
     [](const FakeSource& s) {
       auto e = Frames(s, {0});
       std::get<WrittenFrame>(e.back()).outputIndices = {1};
       return e;
     },
     &DeviceTally::wrongOutputIndices, 1},
    {"session id never declared",
     [](const FakeSource& s) {
       auto e = Frames(s, {});
       e.push_back(s.Written(kPosition, 0, 0, 7));
       return e;
     },
     &DeviceTally::wrongSessionIds, 1},
    {"old session id after the new one arrived",
     [](const FakeSource& s) {
       // A frame under 101 is still accepted after 102 is announced, until the first frame under
       // 102 arrives. From then on 101 is wrong, so only the last write counts.
       auto e = Frames(s, {0});
       e.push_back(SessionDeclaring{102});
       e.push_back(s.Written(kPosition, 1, 4, 101));  // in flight: allowed
       e.push_back(s.Written(kPosition, 2, 8, 102));
       e.push_back(s.Written(kPosition, 3, 12, 101));
       return e;
     },
     &DeviceTally::wrongSessionIds, 1},
    {"write after Shutdown returned",
     [](const FakeSource& s) {
       auto e = Frames(s, {0, 4});
       std::get<WrittenFrame>(e.back()).afterShutdown = true;
       return e;
     },
     &DeviceTally::writesAfterShutdown, 1},
    {"two writes of one device at once",
     [](const FakeSource& s) {
       auto e = Frames(s, {0, 4});
       std::get<WrittenFrame>(e.back()).overlapped = true;
       return e;
     },
     &DeviceTally::overlappingWrites, 1},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class DeviceCheckSequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(DeviceCheckSequence, FindsExactlyTheFault) {
  const SequenceCase& c = GetParam();
  FakeSource source(3, kChannels, kSamples);
  // Set before any event is applied, since the check consults the source as frames come in.
  source.handedOut = c.handedOut;
  DeviceCheck check(kPosition, kChannels, 1, &source);
  for (const DeviceEvent& event : c.events(source)) check.Apply(event);
  const DeviceTally& tally = check.Tally();

  if (c.fault == nullptr) {
    EXPECT_FALSE(tally.HasFault()) << (tally.faults.empty() ? "" : tally.faults.front());
    // Guards against a pass in which nothing was compared: five clean frames, for instance, must
    // give 60 checked values.
    EXPECT_EQ(tally.valuesChecked, tally.frames * kSamples * kChannels);
  } else {
    EXPECT_TRUE(tally.HasFault());
    // Only the named counter is compared, because one bad frame can raise several; a short frame,
    // for example, has both a wrong count and missing values.
    EXPECT_EQ(tally.*(c.fault), c.expected);
    EXPECT_FALSE(tally.faults.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, DeviceCheckSequence, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SequenceCase>& info) {
                           std::string name;
                           // GoogleTest accepts only letters, digits and underscores here and
                           // needs each name to be unique, so two case names may not differ in
                           // punctuation alone. The cast keeps isalnum defined for negative char
                           // values.
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// Frames are paired with what the system handed out by their blocks: a frame
// that never arrived is counted as dropped, and the index after it must pass
// over its samples; so must the frames still unwritten when the stream ends,
// but the one a stop may cut short.
TEST(DeviceCheck, ADroppedFrameIsAGapOfItsSamplesNotAShift) {
  FakeSource source(3, kChannels, kSamples);
  DeviceCheck check(kPosition, kChannels, 1, &source);
  for (const DeviceEvent& event : Frames(source, {0})) check.Apply(event);
  // Ordinal and index jump together, from frame 0 to frame 3 at sample 12, so the skipped samples
  // 4 to 11 are exactly those of frames 1 and 2.
  check.Apply(source.Written(kPosition, 3, 3 * kSamples));
  check.Apply(source.Written(kPosition, 4, 4 * kSamples));
  // Eight frames were handed out and one may be cut short, so frames 5 and 6 are due but
  // unwritten. They have to be counted here, as no later frame shows the loss.
  check.FinishStream(8, 1);
  const DeviceTally& tally = check.Tally();
  EXPECT_FALSE(tally.HasFault()) << (tally.faults.empty() ? "" : tally.faults.front());
  EXPECT_EQ(tally.framesDropped, 2 + 2);  // frames 1 and 2, then 5 and 6 (7 may be cut)
  EXPECT_EQ(tally.samplesDropped, 4 * kSamples);
  // Only the jump before frame 3 is a gap; the losses at the end add to the dropped totals without
  // one.
  EXPECT_EQ(tally.gapsMatchingLoss, 1);
  EXPECT_EQ(tally.misplacedSamples, 0);
  EXPECT_EQ(tally.valuesChecked, 3 * kSamples * kChannels);
}

TEST(DeviceCheck, PartialLastSampleIsCheckedChannelByChannel) {
  // 10 values over 4 channels: two whole samples and half of a third.
  FakeSource source(1, 4, 3);
  WrittenFrame frame = source.Written(0, 0, 0);
  frame.bits.resize(10);
  frame.valueCount = 10;
  // Whole samples only: 10 values over 4 channels round down to 2.
  frame.samplesPerChannel = 2;
  DeviceCheck check(0, 4, 1, &source);
  check.Apply(frame);
  // The source has 12 values: the two missing ones count as wrong, the ten written match.
  EXPECT_EQ(check.Tally().valuesChecked, 10);
  EXPECT_EQ(check.Tally().valuesWrong, 2);
  EXPECT_EQ(check.Tally().countMismatches, 1);
}

TEST(DeviceCheck, DeclaredValueCountIsComparedWithEveryFrame) {
  FakeSource source(1, 2, 4);
  DeviceCheck check(0, 2, 1, &source);
  check.Apply(SessionDeclaring{101});
  // Two channels of four samples make 8 values, so a declaration of 6 disagrees with both frames.
  // That is tallied separately and is not a fault.
  check.Apply(SessionDeclared{6});
  check.Apply(source.Written(0, 0, 0));
  check.Apply(source.Written(0, 1, 4));
  EXPECT_EQ(check.Tally().declaredCountMismatches, 2);
  EXPECT_EQ(check.Tally().minFrameValueCount, 8);
  EXPECT_FALSE(check.Tally().HasFault());  // the frames themselves are right
}

TEST(DeviceCheck, WithoutSourceChecksIndicesOnly) {
  FakeSource source(1, 2, 4);
  DeviceCheck check(0, 2, 1, nullptr);
  WrittenFrame corrupt = source.Written(0, 0, 0);
  // Corrupts a value on purpose: with a null source there is nothing to compare it with, so
  // valuesChecked has to stay 0.
  corrupt.bits[0] ^= 0xffu;
  check.Apply(corrupt);
  // Frame 0 ends at sample 4, so starting at 8 is a gap that the indices alone reveal.
  check.Apply(source.Written(0, 1, 8));
  EXPECT_EQ(check.Tally().valuesChecked, 0);
  EXPECT_EQ(check.Tally().gaps, 1);
  EXPECT_EQ(check.Tally().latency.Count(), 0u);
}

// Without the system's records a gap is a drop only when the plug-in's own
// account of its drops covers it; the account is then the device's.
TEST(DeviceCheck, WithoutSourceAGapIsADropOnlyWhenThePluginReportsIt) {
  struct Case {
    const char* name;
    std::vector<int64_t> firstSamples;
    // Empty means that no account was given at all.
    std::optional<ReportedDrops> report;
    int64_t gaps;  // left as faults
    int64_t gapsMatchingLoss;
    int64_t framesDropped;
  };
  const Case cases[] = {
      {"no gap, nothing reported", {0, 4, 8}, std::nullopt, 0, 0, 0},
      {"a gap nobody reports", {0, 4, 12}, std::nullopt, 1, 0, 0},
      {"a gap of the frame reported", {0, 4, 12}, ReportedDrops{1, 4}, 0, 1, 1},
      {"drops after the last frame leave no gap", {0, 4, 8}, ReportedDrops{2, 8}, 0, 0, 2},
      {"two gaps within the report", {0, 8, 16, 20}, ReportedDrops{3, 12}, 0, 2, 3},
      {"a gap wider than the report", {0, 4, 16}, ReportedDrops{1, 4}, 1, 0, 1},
  };
  for (const Case& c : cases) {
    FakeSource source(1, 2, 4);
    DeviceCheck check(0, 2, 1, nullptr);
    int64_t ordinal = 0;
    for (int64_t first : c.firstSamples) check.Apply(source.Written(0, ordinal++, first));
    // Called once all frames are in, because the report covers the whole stream. The missing
    // samples are held against its total: a jump from 8 to 16 lacks 8 samples, more than the 4
    // reported, and stays a fault.
    check.AccountGapsByReport(c.report);
    const DeviceTally& tally = check.Tally();
    EXPECT_EQ(tally.gaps, c.gaps) << c.name;
    EXPECT_EQ(tally.HasFault(), c.gaps > 0) << c.name;
    EXPECT_EQ(tally.faults.empty(), c.gaps == 0) << c.name;
    EXPECT_EQ(tally.gapsMatchingLoss, c.gapsMatchingLoss) << c.name;
    EXPECT_EQ(tally.framesDropped, c.framesDropped) << c.name;
    // Counts the four samples of the frame after an unexplained gap, not the width of the gap: the
    // wide gap lacks 8 samples and still gives 4.
    EXPECT_EQ(tally.misplacedSamples, c.gaps * 4) << c.name;
  }
}

TEST(DeviceCheck, WithoutSourceTheSizeAndThePollToWriteAreStillChecked) {
  FakeSource source(1, 2, 4);
  DeviceCheck check(0, 2, 1, nullptr);
  WrittenFrame first = source.Written(0, 0, 0);
  first.latestPollNanos = first.writeNanos - 300;
  check.Apply(first);
  WrittenFrame unseen = source.Written(0, 1, 4);  // polls not observed
  check.Apply(unseen);
  WrittenFrame odd = source.Written(0, 2, 8);
  odd.valueCount = 6;  // four samples per channel on two channels are eight values
  check.Apply(odd);
  // Only the first frame was given a poll time; the others must add no delivery figure rather than
  // a false one.
  EXPECT_EQ(check.Tally().delivery.Count(), 1u);
  EXPECT_EQ(check.Tally().delivery.Median(), 300);
  EXPECT_EQ(check.Tally().samplesPerChannelMismatches, 1);
  EXPECT_TRUE(check.Tally().HasFault());
}

TEST(DeviceCheck, LatencyRunsFromReadyToWrite) {
  FakeSource source(1, 1, 2);
  DeviceCheck check(0, 1, 1, &source);
  check.Apply(source.Written(0, 0, 0));
  check.Apply(source.Written(0, 1, 2));
  // The test sets no times itself, so this figure and the queue time below follow from those
  // FakeSource supplies and have to change with them.
  EXPECT_EQ(check.Tally().latency.Median(), 500);  // written 500 ns after ready
  EXPECT_EQ(check.Tally().maxQueueNanos, 10);
}

}  // namespace
}  // namespace hostsim
