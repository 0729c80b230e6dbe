/*
 * Checks the systems that BuildPreset describes and the way FinishModel groups their entries into
 * positions. SplitEntries and ChannelIds turn the entry list and the stored indices back into
 * readable ids for the comparisons. Fixed presets are compared name by name, the grouping rules
 * run on small hand-made models, and a parameterized suite follows the sample counts of several
 * presets over 4000 frames against what the host expects. The last tests cover preset sizes and
 * the fallback for requests that cannot be understood.
 */
#include "tools/simulator/Presets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tools/simulator/FramePacing.h"
#include "tools/simulator/SystemModel.h"

namespace kavrensim {
namespace {

// Every entry must be closed by a bar: "a|b|" yields a and b with begin at 4, the list's size. An
// empty list yields nothing and passes, since begin stays 0.
std::vector<std::string> SplitEntries(const std::string& list) {
  std::vector<std::string> out;
  size_t begin = 0;
  for (size_t bar = list.find('|'); bar != std::string::npos; bar = list.find('|', begin)) {
    out.push_back(list.substr(begin, bar - begin));
    begin = bar + 1;
  }
  EXPECT_EQ(begin, list.size()) << "text after the last '|'";
  return out;
}

// A position stores indices into the model's entries, not ids. A position out of range throws
// through at().
std::vector<std::string> ChannelIds(const SystemModel& m, size_t position) {
  std::vector<std::string> ids;
  for (int32_t e : m.positions.at(position).channels) ids.push_back(m.entries[e].id);
  return ids;
}

TEST(DefaultPreset, SixteenSensorsOfOneEmgAndThreeAccelerometerChannels) {
  const SystemModel m = BuildPreset("default");
  EXPECT_EQ(m.presetName, "default");
  EXPECT_EQ(m.blockCount, 1);
  const std::vector<std::string> ids = SplitEntries(m.entryList);
  ASSERT_EQ(ids.size(), 64u);
  ASSERT_EQ(m.sampleRates.size(), 64u);
  const char* suffixes[] = {"+EMG", "+ACC.X", "+ACC.Y", "+ACC.Z"};
  const char* channels[] = {"EMG 1", "ACC X", "ACC Y", "ACC Z"};
  for (int sensor = 0; sensor < 16; ++sensor) {
    const std::string key = "QVS-" + std::to_string(41001 + sensor);
    EXPECT_STREQ(m.Answer(key.c_str(), 0), "Quiven EMG Sensor");
    EXPECT_STREQ(m.Answer(key.c_str(), 9), std::to_string(sensor + 1).c_str());
    for (int c = 0; c < 4; ++c) {
      const size_t k = static_cast<size_t>(sensor * 4 + c);
      EXPECT_EQ(ids[k], key + suffixes[c]);
      EXPECT_STREQ(m.Answer(ids[k].c_str(), 0), channels[c]);
      EXPECT_STREQ(m.Answer(ids[k].c_str(), 2), c == 0 ? "VOLTS" : "METERS_SECOND");
      EXPECT_STREQ(m.Answer(ids[k].c_str(), 3), c == 0 ? "Quiven EMG" : "Quiven ACC");
      EXPECT_EQ(m.sampleRates[k], c == 0 ? 2148.148148148148 : 148.1481481481481);
    }
  }
  ASSERT_EQ(m.positions.size(), 2u);
  EXPECT_EQ(m.positions[0].deviceKey, "Quiven EMG");
  EXPECT_EQ(m.positions[1].deviceKey, "Quiven ACC");
  ASSERT_EQ(m.positions[0].channels.size(), 16u);
  ASSERT_EQ(m.positions[1].channels.size(), 48u);
  // Component order: sensor by sensor, axes in entry order.
  EXPECT_EQ(ChannelIds(m, 1)[3], "QVS-41002+ACC.X");
  EXPECT_EQ(ChannelIds(m, 0)[15], "QVS-41016+EMG");
  // One frame: 29 EMG samples and 2 accelerometer samples per channel.
  EXPECT_EQ(SamplesInFrames(1, m.positions[0].rate, m.blockCount), 29);
  EXPECT_EQ(SamplesInFrames(1, m.positions[1].rate, m.blockCount), 2);
}

TEST(DefaultPreset, UnknownIdsAndCodesAnswerEmptyText) {
  const SystemModel m = BuildPreset("default");
  EXPECT_STREQ(m.Answer("nope", 0), "");
  EXPECT_STREQ(m.Answer("QVS-41001+EMG", 9), "");
  EXPECT_STREQ(m.Answer("QVS-41001", 3), "");
  EXPECT_STREQ(m.Answer(nullptr, 0), "");
}

TEST(GroupingPreset, PositionsAndComponentOrderFollowTheHostsGrouping) {
  const SystemModel m = BuildPreset("grouping");
  ASSERT_EQ(m.positions.size(), 3u);
  EXPECT_EQ(m.positions[0].deviceKey, "Grouping EMG");
  EXPECT_EQ(m.positions[1].deviceKey, "Grouping ACC");
  EXPECT_EQ(m.positions[2].deviceKey, "Grouping AUX");
  // Output "Quiven EMG Sensor (1)" gathers A's entries from both of A's runs,
  // ahead of B's output; C and D share "Quiven Load Cell (7)".
  EXPECT_EQ(ChannelIds(m, 0),
            (std::vector<std::string>{"GRP-A+1", "GRP-A+3", "GRP-B+1+x", "GRP-B+2+y+z", "GRP-D+2", "GRP-D+3"}));
  EXPECT_EQ(ChannelIds(m, 1), (std::vector<std::string>{"GRP-A+2", "GRP-A+4"}));
  EXPECT_EQ(ChannelIds(m, 2), (std::vector<std::string>{"GRP-C", "GRP-D+1"}));
  // A device's rate is its first entry's, though GRP-D+1 reports another.
  EXPECT_EQ(m.positions[2].rate.num, 2500);
  EXPECT_EQ(m.positions[2].rate.den, 9);
  EXPECT_NE(m.sampleRates[7], m.sampleRates[6]);
  // The entry that is its own sensor key answers code 0 with the sensor name.
  EXPECT_STREQ(m.Answer("GRP-C", 0), "Quiven Load Cell");
  EXPECT_STREQ(m.Answer("GRP-C", 9), "7");
}

// The plug-in's grouping on hand-made answers.
struct GroupingCase {
  // Also becomes the suffix of the test's name, so it must be unique and made of letters, digits
  // or underscores.
  const char* name;
  std::vector<SensorSpec> sensors;
  std::vector<std::pair<std::string, std::string>> entries;  // id, device key
  std::vector<std::vector<std::string>> expected;            // ids per position
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the type's namespace;
// without it a failing case is printed as raw bytes.
void PrintTo(const GroupingCase& c, std::ostream* os) { *os << c.name; }

class GroupIntoPositionsTest : public ::testing::TestWithParam<GroupingCase> {};

// The cases pin these rules: positions come in the order their device keys first appear, and
// within one, entries with equal sensor name and label are gathered where the first of them stood.
// In EqualNameAndLabelShareAnOutput, a and c are both Probe 3, so a+1, b+1, c+1 becomes a+1, c+1,
// b+1.
TEST_P(GroupIntoPositionsTest, GroupsAsTheHostDoes) {
  const GroupingCase& c = GetParam();
  SystemModel m;
  m.sensors = c.sensors;
  for (const auto& e : c.entries) {
    // Channel name, unit and rate are the same for every entry, so only sensors, ids and device
    // keys can influence the result.
    m.entries.push_back(EntrySpec{e.first, "EMG 1", "VOLTS", e.second, {1000, 1}, 1000.0, {}});
  }
  // Derives the positions from the sensors and entries set above, so it must come after them.
  FinishModel(m);
  ASSERT_EQ(m.positions.size(), c.expected.size());
  for (size_t p = 0; p < c.expected.size(); ++p) EXPECT_EQ(ChannelIds(m, p), c.expected[p]);
}

// In KeyEndsAtTheFirstPlus, a+1+x belongs to sensor a, although a sensor named a+1 exists, and so
// joins a+2 ahead of b. The entry b matches no listed sensor and still keeps its place as a
// channel.
INSTANTIATE_TEST_SUITE_P(
    Rules, GroupIntoPositionsTest,
    ::testing::Values(GroupingCase{"SensorAcrossDevices",
                                   {{"alpha", "Probe", "3"}, {"beta", "Probe", "4"}},
                                   {{"alpha+1", "Dev-A"}, {"alpha+2", "Dev-B"}, {"beta+1", "Dev-A"}},
                                   {{"alpha+1", "beta+1"}, {"alpha+2"}}},
                      GroupingCase{"ReturningKeyJoinsItsOutput",
                                   {{"alpha", "Probe", "3"}, {"beta", "Probe", "4"}},
                                   {{"alpha+1", "D"}, {"beta+1", "D"}, {"alpha+2", "D"}},
                                   {{"alpha+1", "alpha+2", "beta+1"}}},
                      GroupingCase{"EqualNameAndLabelShareAnOutput",
                                   {{"a", "Probe", "3"}, {"b", "Other", "1"}, {"c", "Probe", "3"}},
                                   {{"a+1", "D"}, {"b+1", "D"}, {"c+1", "D"}},
                                   {{"a+1", "c+1", "b+1"}}},
                      GroupingCase{"KeyEndsAtTheFirstPlus",
                                   {{"a", "Probe", "3"}, {"a+1", "Probe", "9"}},
                                   {{"a+2", "D"}, {"b", "D"}, {"a+1+x", "D"}},
                                   {{"a+2", "a+1+x", "b"}}},
                      GroupingCase{"NoEntries", {}, {}, {}}),
    [](const ::testing::TestParamInfo<GroupingCase>& info) { return info.param.name; });

// The host sizes each device's buffer for round(blockCount × rate × 0.0135)
// samples per channel; no frame of a preset may carry more, and the counts
// must keep up with that figure.
class PresetFramesTest : public ::testing::TestWithParam<const char*> {};

TEST_P(PresetFramesTest, NoFrameExceedsWhatTheHostExpects) {
  const SystemModel m = BuildPreset(GetParam());
  ASSERT_EQ(m.presetName, GetParam());
  for (const PositionSpec& p : m.positions) {
    // The position's rate is its first entry's, so that entry's reported rate is the one to
    // compare.
    const EntrySpec& first = m.entries[static_cast<size_t>(p.channels.front())];
    // At 2500/9 Hz the figure is 3.75, rounded to 4, while the frames carry 3, 4, 4, 4 samples. A
    // rate whose figure rounded down would fail: 3.25 expects 3, yet the fourth frame would carry
    // 4.
    const double expected = std::round(static_cast<double>(m.blockCount) * first.reportedRate * 0.0135);
    int64_t previous = 0;
    for (int64_t k = 1; k <= 4000; ++k) {
      // Differences of running totals give the count of one frame, so rounding errors cannot pile
      // up.
      const int64_t total = SamplesInFrames(k, p.rate, m.blockCount);
      ASSERT_LE(total - previous, expected) << p.deviceKey << " frame " << k - 1;
      ASSERT_GE(total - previous, expected - 1) << p.deviceKey << " frame " << k - 1;
      previous = total;
    }
  }
}

TEST_P(PresetFramesTest, EveryUnitIsOneTheHostKnows) {
  static const std::set<std::string> known = {
      "",  "METERS", "Kilograms", "Milliseconds", "Celsius", "METERS_SECOND", "RADIANS_S", "Hz",
      "N", "Nm",     "WATTS",     "Amplitude",    "VOLTS",   "MILLIVOLTS",    "MICROTESLA"};
  const SystemModel m = BuildPreset(GetParam());
  for (const EntrySpec& e : m.entries) EXPECT_EQ(known.count(e.unit), 1u) << e.id << ": " << e.unit;
}

// The empty preset has no positions or entries, so beyond the name check its cases pass with the
// loops never entered.
INSTANTIATE_TEST_SUITE_P(Presets, PresetFramesTest,
                         ::testing::Values("default", "small", "grouping", "scale:1", "scale:64", "block:2", "block:16",
                                           "empty"));

TEST(Presets, SizesOfTheSmallScaleBlockAndEmptyPresets) {
  struct Case {
    const char* request;
    size_t entries;
    size_t positions;
    int32_t blockCount;
  };
  // A sensor brings four entries, so small is two sensors and scale:64 gives 256. The devices
  // presets come to 16 entries per position, 1024 for 64.
  const Case cases[] = {{"small", 8, 2, 1},         {"scale:1", 4, 2, 1},       {"scale:64", 256, 2, 1},
                        {"scale:1024", 4096, 2, 1}, {"block:3", 64, 2, 3},      {"empty", 0, 0, 1},
                        {"devices:4", 64, 4, 1},    {"devices:64", 1024, 64, 1}};
  for (const Case& c : cases) {
    const SystemModel m = BuildPreset(c.request);
    EXPECT_EQ(m.entries.size(), c.entries) << c.request;
    EXPECT_EQ(SplitEntries(m.entryList).size(), c.entries) << c.request;
    EXPECT_EQ(m.positions.size(), c.positions) << c.request;
    EXPECT_EQ(m.blockCount, c.blockCount) << c.request;
  }
}

TEST(Presets, UnknownOrMalformedRequestsFallBackToDefaultAndSaySo) {
  // The values just past the largest accepted ones, scale:1024, devices:64 and block:16, are
  // refused rather than clamped. Names are case-sensitive, and small takes no argument.
  for (const char* request : {"bogus", "scale:0", "scale:1025", "scale:", "scale:x", "devices:0", "devices:65",
                              "block:0", "block:17", "small:2", "Default"}) {
    const SystemModel m = BuildPreset(request);
    EXPECT_EQ(m.presetName, std::string("default (unknown preset \"") + request + "\")");
    EXPECT_EQ(m.entries.size(), 64u) << request;
  }
  EXPECT_EQ(BuildPreset("").presetName, "default");
}

}  // namespace
}  // namespace kavrensim
