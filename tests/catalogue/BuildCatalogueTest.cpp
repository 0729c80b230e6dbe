/*
 * Checks how a flat list of channel entries becomes a catalogue of devices, outputs and numbered
 * components. Most tests script a FakeInterop through Discover, which runs BuildCatalogue, and
 * then compare either the text picture from Describe or the fake's call log. The log matters
 * because the order and number of the questions are checked as well as the result. ChannelLabel,
 * which strips a channel name's trailing number, is also tested alone.
 */
#include "catalogue/BuildCatalogue.h"

#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/FakeInterop.h"

namespace {

using ::testing::ElementsAre;

// One scripted reply, looked up by id and code together. The id is either a whole entry such as
// "alpha+1" or its sensor key "alpha", so code 0 gives a channel name for the first and a sensor
// name for the second.
struct Answer {
  std::string id;
  int32_t code;
  std::string text;
};

// The fake must be fully scripted before BuildCatalogue runs. The metadata buffer ends with this
// function, so callers inspect the catalogue after that buffer is gone.
DeviceCatalogue Discover(FakeInterop& interop, const std::string& list, std::vector<double> rates,
                         const std::vector<Answer>& answers) {
  interop.SetEntries(list, std::move(rates));
  for (const auto& a : answers) interop.Answer(a.id, a.code, a.text);
  KavrenMetadataBuf metadata;
  return BuildCatalogue(interop, metadata);
}

// A compact picture of a catalogue: "Dev-A@2000/2: Probe (3)[VOLTS]{EMG 3.1} ..." per device.
std::vector<std::string> Describe(const DeviceCatalogue& catalogue) {
  std::vector<std::string> out;
  for (const auto& d : catalogue) {
    // The cast drops any fraction of the rate, so the picture cannot tell 100.5 from 100.
    std::string s =
        d.name + "@" + std::to_string(static_cast<int>(d.sampleRate)) + "/" + std::to_string(d.channelCount) + ":";
    for (const auto& o : d.outputs) {
      s += " " + o.name + "[" + o.unit + "]{";
      for (size_t i = 0; i < o.components.size(); ++i) s += (i ? "," : "") + o.components[i];
      s += "}";
    }
    out.push_back(s);
  }
  return out;
}

// Alpha's code 9 answer "3" appears in its output name and its component numbers: "EMG 1" loses
// its digit and becomes "EMG 3.1", while "ACC X" keeps its last word and becomes "ACC X 3.2". Beta
// starts counting again, giving "EMG 4.1".
const std::vector<Answer> kWorkedExample = {
    {"alpha", 0, "Probe"},           {"alpha", 9, "3"},       {"beta", 0, "Probe"},    {"beta", 9, "4"},
    {"alpha+1", 0, "EMG 1"},         {"alpha+1", 2, "VOLTS"}, {"alpha+1", 3, "Dev-A"}, {"alpha+2", 0, "ACC X"},
    {"alpha+2", 2, "METERS_SECOND"}, {"alpha+2", 3, "Dev-B"}, {"beta+1", 0, "EMG 1"},  {"beta+1", 2, "VOLTS"},
    {"beta+1", 3, "Dev-A"},
};

TEST(BuildCatalogue, WorkedExampleGroupsAndAsksInOrder) {
  FakeInterop interop;
  const DeviceCatalogue catalogue =
      Discover(interop, "alpha+1|alpha+2|beta+1|", {2000.0, 150.0, 2000.0}, kWorkedExample);

  EXPECT_THAT(Describe(catalogue), ElementsAre("Dev-A@2000/2: Probe (3)[VOLTS]{EMG 3.1} Probe (4)[VOLTS]{EMG 4.1}",
                                               "Dev-B@150/1: Probe (3)[METERS_SECOND]{ACC X 3.2}"));
  // Each entry is asked for its unit first, and for its name and device last. The sensor's name
  // and number are asked in between, only when the key changes, so alpha+2 does not repeat them.
  EXPECT_THAT(interop.Log().Calls(),
              ElementsAre("initialize:2,1,1", "info:2:alpha+1", "info:0:alpha", "info:9:alpha", "info:0:alpha+1",
                          "info:3:alpha+1", "info:2:alpha+2", "info:0:alpha+2", "info:3:alpha+2", "info:2:beta+1",
                          "info:0:beta", "info:9:beta", "info:0:beta+1", "info:3:beta+1"));
}

TEST(BuildCatalogue, MetadataIsZeroedThenFilledByTheLibrary) {
  FakeInterop interop;
  interop.SetEntries("a|", {500.0}, 3);
  KavrenMetadataBuf metadata;
  // A non-zero fill makes any byte that is left unwritten show up in the check of the unread bytes
  // below.
  std::memset(&metadata, 0xAB, sizeof metadata);
  BuildCatalogue(interop, metadata);
  EXPECT_EQ(metadata.blockCount, 3);
  for (uint8_t byte : metadata.unread) EXPECT_EQ(byte, 0);
  ASSERT_NE(metadata.sampleRates, nullptr);
  EXPECT_EQ(metadata.sampleRates[0], 500.0);
}

TEST(ChannelLabel, DropsOnlyALastWordOfDigits) {
  // A word is dropped only if a space precedes it: " 7" becomes empty but "12" stays whole. Only
  // one word goes, so "EMG 1 2" keeps its 1.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"EMG 12", "EMG"},
      {"EMG 1 2", "EMG 1"},
      {"EMG 1a", "EMG 1a"},
      {"EMG1", "EMG1"},
      {"ACC X", "ACC X"},
      {"EMG ", "EMG "},
      {"", ""},
      {" 7", ""},
      {"12", "12"},
      {"EMG -1", "EMG -1"},
      {"\xC3\xA9mg 3", "\xC3\xA9mg"},
  };
  for (const auto& [name, label] : cases) EXPECT_EQ(ChannelLabel(name), label) << "channel name '" << name << "'";
}

// Questions left without an answer show up as empty text in the expected pictures, such as "[]"
// for a unit.
struct GroupingCase {
  const char* what;
  std::string list;
  std::vector<double> rates;
  std::vector<Answer> answers;
  std::vector<std::string> expected;
};

TEST(BuildCatalogue, RunsAndGrouping) {
  // Runs and outputs are separate: a change of key restarts the counter, while outputs merge by
  // name and number within a device. So a+1, b+1, a+2 yields C 1.1 twice in the same output,
  // because the second run of "a" counts from 1 again.
  const std::vector<GroupingCase> cases = {
      {"empty list", "", {}, {}, {}},
      {"no bar at all", "alpha+1", {100}, {}, {}},
      {"text after the last bar is not an entry",
       "a+1|a+2",
       {100, 100},
       {{"a", 0, "S"}, {"a", 9, "1"}, {"a+1", 0, "EMG 1"}, {"a+1", 3, "D"}, {"a+2", 3, "D"}},
       {"D@100/1: S (1)[]{EMG 1.1}"}},
      {"a key that comes back starts a new run and rejoins its output",
       "a+1|b+1|a+2|",
       {100, 100, 100},
       {{"a", 0, "S"},
        {"a", 9, "1"},
        {"b", 0, "S"},
        {"b", 9, "2"},
        {"a+1", 0, "C 1"},
        {"b+1", 0, "C 1"},
        {"a+2", 0, "C 2"},
        {"a+1", 3, "D"},
        {"b+1", 3, "D"},
        {"a+2", 3, "D"}},
       {"D@100/3: S (1)[]{C 1.1,C 1.1} S (2)[]{C 2.1}"}},
      {"two keys with equal name and label share one output",
       "a+1|b+1|",
       {100, 100},
       {{"a", 0, "S"},
        {"a", 9, "1"},
        {"b", 0, "S"},
        {"b", 9, "1"},
        {"a+1", 3, "D"},
        {"b+1", 3, "D"},
        {"a+1", 0, "X"},
        {"b+1", 0, "Y"}},
       {"D@100/2: S (1)[]{X 1.1,Y 1.1}"}},
      {"an output keeps its first unit, a device its first rate",
       "a+1|a+2|",
       {100, 999},
       {{"a", 0, "S"}, {"a", 9, "1"}, {"a+1", 2, "VOLTS"}, {"a+2", 2, "MILLIVOLTS"}, {"a+1", 3, "D"}, {"a+2", 3, "D"}},
       {"D@100/2: S (1)[VOLTS]{ 1.1, 1.2}"}},
      {"the sensor key ends at the first plus",
       "k+x+y|k+z|",
       {100, 100},
       {{"k", 0, "S"}, {"k", 9, "1"}, {"k+x+y", 3, "D"}, {"k+z", 3, "D"}},
       {"D@100/2: S (1)[]{ 1.1, 1.2}"}},
      {"the counter runs across devices",
       "a+1|a+2|a+3|",
       {100, 50, 100},
       {{"a", 0, "S"}, {"a", 9, "1"}, {"a+1", 3, "D1"}, {"a+2", 3, "D2"}, {"a+3", 3, "D1"}},
       {"D1@100/2: S (1)[]{ 1.1, 1.3}", "D2@50/1: S (1)[]{ 1.2}"}},
      {"an empty first key starts a run of its own",
       "+1|+2|b|",
       {100, 100, 100},
       {{"", 0, "Root"}, {"", 9, "0"}, {"b", 0, "S"}, {"b", 9, "1"}, {"+1", 3, "D"}, {"+2", 3, "D"}, {"b", 3, "D"}},
       {"D@100/3: Root (0)[]{ 0.1, 0.2} S (1)[]{S 1.1}"}},  // "b" is its own sensor key
      {"empty answers still get their separators", "x|", {100}, {}, {"@100/1:  ()[]{ .1}"}},
  };
  for (const auto& c : cases) {
    // A fresh fake for each case keeps answers for reused ids such as "a+1" from leaking into the
    // next.
    FakeInterop interop;
    EXPECT_EQ(Describe(Discover(interop, c.list, c.rates, c.answers)), c.expected) << c.what;
  }
}

// An empty key on the first entry must still count as a new key; otherwise the questions for codes
// 0 and 9 would be skipped.
TEST(BuildCatalogue, EmptyFirstKeyAsksForItsOwnNameAndLabel) {
  FakeInterop interop;
  Discover(interop, "+1|", {100}, {});
  EXPECT_THAT(interop.Log().Calls(),
              ElementsAre("initialize:2,1,1", "info:2:+1", "info:0:", "info:9:", "info:0:+1", "info:3:+1"));
}

TEST(BuildCatalogue, BytesAreKeptAsTheyCome) {
  FakeInterop interop;
  // The long name guards against a fixed-size buffer cutting text short, and the lone 0xFF byte in
  // the id against any step that insists on valid UTF-8.
  const std::string longName(64 * 1024, 'n');
  const DeviceCatalogue catalogue = Discover(interop, "s\xFF+1|", {100},
                                             {{"s\xFF", 0, longName},
                                              {"s\xFF", 9, "\xE2\x82\xAC"},
                                              {"s\xFF+1", 0, "Kan\xC3\xA4l 2"},
                                              {"s\xFF+1", 3, "Ger\xC3\xA4t A"}});
  ASSERT_EQ(catalogue.size(), 1u);
  EXPECT_EQ(catalogue[0].name, "Ger\xC3\xA4t A");
  EXPECT_EQ(catalogue[0].outputs[0].name, longName + " (\xE2\x82\xAC)");
  EXPECT_EQ(catalogue[0].outputs[0].components[0], "Kan\xC3\xA4l \xE2\x82\xAC.1");
}

TEST(BuildCatalogue, ThousandsOfEntriesKeepOrderAndCounts) {
  FakeInterop interop;
  std::string list;
  std::vector<double> rates;
  for (int i = 0; i < 4096; ++i) {
    const std::string id = "s" + std::to_string(i / 4) + "+" + std::to_string(i % 4);
    list += id + "|";
    rates.push_back(100.0 + i);
    // Neighbouring entries go to different devices, so each sensor's four channels are spread over
    // four of them.
    interop.Answer(id, 3, "dev" + std::to_string(i % 16));
  }
  const DeviceCatalogue catalogue = Discover(interop, list, rates, {});
  ASSERT_EQ(catalogue.size(), 16u);
  for (size_t d = 0; d < 16; ++d) {
    EXPECT_EQ(catalogue[d].name, "dev" + std::to_string(d));
    // Device d first appears at entry d, whose rate is 100 + d, and later entries must not replace
    // it. The 4096 entries over 16 devices give 256 channels each.
    EXPECT_EQ(catalogue[d].sampleRate, 100.0 + d);
    EXPECT_EQ(catalogue[d].channelCount, 256);
  }
}

}  // namespace
