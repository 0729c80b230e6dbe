// What a device's stream says of real time in the host's log: a lag and a
// loss found together are both heard, a lag's end only when the lag was, a
// backlog long enough to overrun the sensor system's queue is an error, the
// total a Shutdown reports is every loss of the run, and a trial's account
// names what it lacks. The stream is driven as the acquisition thread drives
// it, with the times it is given; nothing here waits.
#include "acquisition/DeviceStream.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "device/vDevice.h"
#include "tests/support/FakeHost.h"
#include "tests/support/ManualClock.h"

namespace {

// 29 samples per frame at 2148.148 Hz: 13.5 ms frames.
constexpr double kRate = 2148.148148148148;
constexpr int32_t kFrameSamples = 29;
constexpr int64_t kFrameNanos = 13'500'000;
constexpr int64_t kHeldBackNanos = 300'000'000;

class DeviceStreamTest : public ::testing::Test {
 protected:
  // From an empty poll at `from`, the host holds everything back 300 ms;
  // `lost` of the frames sampled meanwhile never reach the plug-in (the
  // sensor system's queue overran), the others come back to back, and the
  // next poll finds the queue empty.
  void HeldBackLosing(int64_t from, int lost, int64_t heldBackNanos = kHeldBackNanos) {
    stream.NothingWaiting(from);
    const int64_t at = from + heldBackNanos;
    const int ready = static_cast<int>(heldBackNanos / kFrameNanos);
    int64_t now = at;
    for (int k = 0; k < ready - lost; ++k, now += 20'000) stream.FrameReached(now, kFrameSamples);
    stream.NothingWaiting(now);
  }
  size_t LossLines() const { return host.CountContaining("never reached the plug-in", 3); }
  size_t Errors() const { return host.CountContaining("", 3); }
  size_t BacklogErrors() const { return host.CountContaining("behind real time", 3); }
  // A host that takes a frame every `everyNanos` from an empty poll at
  // `from` until `untilNanos`, slower than the sensors make them: nothing
  // is found empty meanwhile. Returns the time of the last frame.
  int64_t SlowHost(int64_t from, int64_t untilNanos, int64_t everyNanos) {
    stream.NothingWaiting(from);
    int64_t now = from;
    for (now += everyNanos; now < untilNanos; now += everyNanos) stream.FrameReached(now, kFrameSamples);
    return now - everyNanos;
  }
  // The first figure after `head` in the only level-3 line that has it.
  long long FigureAfter(const std::string& head) const {
    for (const auto& line : host.Lines()) {
      const size_t at = line.text.find(head);
      if (line.level == 3 && at != std::string::npos) return std::stoll(line.text.substr(at + head.size()));
    }
    ADD_FAILURE() << "no level-3 line with \"" << head << "\"";
    return -1;
  }

  // A device of its own for a case that needs a fresh stream.
  boost::shared_ptr<vDevice> NewDevice(const char* name, double rate = kRate) {
    return boost::make_shared<vDevice>(&host, rate, kFrameSamples, 64, 1, std::vector<int32_t>{0}, 0, name, clock);
  }

  ManualClock clock;
  fakes::HostServices host;
  const boost::shared_ptr<vDevice> device = NewDevice("D0");
  DeviceStream& stream = device->stream;
};

// The lag and the loss have repeat limits of their own: a loss found right
// after the lag line is logged at once.
TEST_F(DeviceStreamTest, ALossFoundRightAfterALagIsLoggedAtOnce) {
  HeldBackLosing(clock.NowNanos(), 4);
  EXPECT_EQ(host.CountContaining("device D0 is behind real time by", 1), 1u);
  EXPECT_EQ(LossLines(), 1u);
  EXPECT_EQ(host.CountContaining("device D0 caught up with real time", 1), 1u);
}

// "Caught up" follows only a lag the host heard of: a second lag within
// the lag line's repeat limit is not said to end, and the next lag after
// the limit is heard again, with its end.
TEST_F(DeviceStreamTest, ACaughtUpLineFollowsOnlyALagLine) {
  const int64_t began = clock.NowNanos();
  HeldBackLosing(began, 0);
  HeldBackLosing(began + 1'000'000'000, 0);
  EXPECT_EQ(host.CountContaining("device D0 is behind real time by", 1), 1u);
  EXPECT_EQ(host.CountContaining("device D0 caught up with real time", 1), 1u);
  HeldBackLosing(began + 12'000'000'000, 0);
  EXPECT_EQ(host.CountContaining("device D0 is behind real time by", 1), 2u);
  EXPECT_EQ(host.CountContaining("device D0 caught up with real time", 1), 2u);
  EXPECT_EQ(LossLines(), 0u) << "a lag that drains without loss lost nothing";
}

// A Shutdown reports every sample found missing in the run, also those
// found while their line waited out its repeat limit; the line after the
// limit gives the total so far.
TEST_F(DeviceStreamTest, TheTotalIsEveryLossOfTheRun) {
  const int64_t began = clock.NowNanos();
  HeldBackLosing(began, 4);
  const int64_t first = stream.SamplesNeverReached();
  EXPECT_GE(first, 4 * kFrameSamples);
  EXPECT_LE(first, 5 * kFrameSamples);
  HeldBackLosing(began + 1'000'000'000, 3);  // within 10 s of the first line: counted, not logged
  EXPECT_EQ(LossLines(), 1u);
  HeldBackLosing(began + 12'000'000'000, 5);
  ASSERT_EQ(LossLines(), 2u);
  const int64_t total = stream.SamplesNeverReached();
  // Each loss is found within a frame, a little more for the frames' phase.
  EXPECT_GE(total, 12 * kFrameSamples);
  EXPECT_LE(total, 15 * kFrameSamples);
  const std::string said = "device D0: " + std::to_string(total) + " samples per channel";
  EXPECT_EQ(host.CountContaining(said, 3), 1u) << "the second line does not give the total so far";
}

// A lag that drains loses nothing: information. Past a second behind, the
// sensor system's queue may be overrunning: an error at once, once.
TEST_F(DeviceStreamTest, OnlyABacklogThatMayOverrunTheQueueIsAnError) {
  struct Case {
    const char* name;
    int64_t heldBackNanos;
    size_t errors, information;
  };
  for (const Case& c : {Case{"held back 300 ms", 300'000'000, 0, 1}, Case{"held back 900 ms", 900'000'000, 0, 1},
                        Case{"held back 1.5 s", 1'500'000'000, 1, 0}, Case{"held back 6 s", 6'000'000'000, 1, 0}}) {
    SCOPED_TRACE(c.name);
    host.Clear();
    const boost::shared_ptr<vDevice> fresh = NewDevice("D0");
    fresh->stream.NothingWaiting(0);
    const int ready = static_cast<int>(c.heldBackNanos / kFrameNanos);
    int64_t now = c.heldBackNanos;
    for (int k = 0; k < ready; ++k, now += 20'000) fresh->stream.FrameReached(now, kFrameSamples);
    fresh->stream.NothingWaiting(now);
    EXPECT_EQ(host.CountContaining("device D0 is ", 3), c.errors);
    EXPECT_EQ(host.CountContaining("device D0 is behind real time by", 1), c.information);
    EXPECT_EQ(host.CountContaining("device D0 caught up with real time", 1), 1u);
    EXPECT_EQ(host.CountContaining("never reached", 3), 0u) << "nothing was lost";
  }
}

// A host slower than the sensors from the start never lets a poll come
// back empty: the backlog is said as it passes a second, then every 10 s
// with its figure, while the host is still behind.
TEST_F(DeviceStreamTest, ALongBacklogIsSaidWhileItLasts) {
  stream.RealTimeStartedAt(0);
  const int64_t last = SlowHost(0, 25'000'000'000, 20'000'000);
  // The lag grows by 0.325 s a second: a second behind at 3.08 s.
  ASSERT_EQ(BacklogErrors(), 3u) << "at 3 s, at 13 s and at 23 s";
  std::vector<fakes::HostServices::Line> lines = host.Lines();
  ASSERT_EQ(lines.front().level, 1) << "the lag, before it was long: " << lines.front().text;
  EXPECT_NE(lines[1].text.find("is 1.0 s behind real time"), std::string::npos) << lines[1].text;
  // By 23.08 s the host took 29 samples every 20 ms of the 29 made every 13.5.
  const std::string& repeat = lines.back().text;
  const size_t figure = repeat.find("still behind real time, by up to ");
  ASSERT_NE(figure, std::string::npos) << repeat;
  EXPECT_NEAR(std::stod(repeat.substr(figure + std::strlen("still behind real time, by up to "))),
              23.08 * (1 - 13.5 / 20), 0.05)
      << repeat;
  EXPECT_EQ(host.CountContaining("behind real time", 1), 1u) << "the error is not said again as information";
  EXPECT_EQ(stream.SamplesNeverReached(), 0) << "nothing is found lost without an empty poll";
  // A Shutdown now: the whole backlog is what its stop throws away.
  stream.StopThrowsAway(-1);
  EXPECT_NEAR(static_cast<double>(FigureAfter("D0: about ")), static_cast<double>(last) * 1e-9 * kRate * 0.325,
              kFrameSamples);
}

// A trial's account: nothing for a complete trial; what waited in the
// sensor system as it closed, and what was lost during it (not before it),
// in one error with its figures.
TEST_F(DeviceStreamTest, AClosedTrialNamesWhatItLacks) {
  const int64_t began = clock.NowNanos();
  HeldBackLosing(began, 4);  // before the trial: its own lines, not the trial's
  host.Clear();
  stream.TrialOpened(began + 1'000'000'000);
  HeldBackLosing(began + 2'000'000'000, 0);
  stream.TrialClosed(began + 3'000'000'000);
  EXPECT_EQ(Errors(), 0u) << "a complete trial leaves no line";

  stream.TrialOpened(began + 4'000'000'000);
  HeldBackLosing(began + 15'000'000'000, 5);  // the loss line, and the trial's
  // The host falls behind by 500 ms and closes the trial then.
  const int64_t last = SlowHost(began + 20'000'000'000, began + 20'500'000'000, 100'000'000);
  host.Clear();
  stream.TrialClosed(last + 1'000'000);
  ASSERT_EQ(Errors(), 1u);
  const long long lost = FigureAfter("ms): ");
  EXPECT_GE(lost, 5 * kFrameSamples);
  EXPECT_LE(lost, 6 * kFrameSamples) << "the loss before the trial is not the trial's";
  // 400 ms of samples made by the last frame, 4 frames of them taken.
  const long long waited = FigureAfter("early in the host's timeline, and ");
  EXPECT_NEAR(static_cast<double>(waited), 0.4 * kRate - 4 * kFrameSamples, 2.0);
  EXPECT_EQ(FigureAfter("lacks about "), lost + waited);
}

// At a stop, what still waits is thrown away: said per device, with the
// frames handed over before a reconfiguration's; nothing when the last poll
// found the queue empty.
TEST_F(DeviceStreamTest, AStopNamesWhatItThrowsAway) {
  stream.RealTimeStartedAt(0);
  const int64_t last = SlowHost(0, 2'000'000'000, 27'000'000);  // half the sensors' pace
  stream.StopThrowsAway(40);
  EXPECT_EQ(FigureAfter("reconfigures it, after "), 40);
  const long long waiting = FigureAfter("device D0: about ");
  EXPECT_NEAR(static_cast<double>(waiting), static_cast<double>(last) * 1e-9 * kRate / 2, kFrameSamples);
  stream.StopThrowsAway(-1);
  EXPECT_EQ(host.CountContaining("at Shutdown", 3), 1u);
  EXPECT_EQ(host.CountContaining("its stop throws them away", 3), 2u);
  stream.NothingWaiting(last + 1'000'000);
  stream.StopThrowsAway(-1);
  EXPECT_EQ(host.CountContaining("its stop throws them away", 3), 2u) << "an empty queue throws nothing away";
}

// A sensor system whose clock runs `ppm` off ours, polled every 10 ms plus
// up to 3 ms (a fixed seed) by a host that keeps up, for `seconds`. Returns
// the time of the last poll. Frame `countedTwice` is handed over twice: the
// count steps a frame ahead where no poll sees it. At frame `lostAt` the
// host holds everything back 200 ms and four frames are lost meanwhile,
// found at the next empty poll.
int64_t Steady(DeviceStream& stream, double ppm, int64_t seconds, int64_t countedTwice = -1, int64_t lostAt = -1) {
  const int64_t from = 0;
  std::mt19937 random(7);
  std::uniform_int_distribution<int64_t> late(0, 3'000'000);
  const double period = static_cast<double>(kFrameNanos) / (1 + ppm * 1e-6);
  int64_t made = 0;  // frames ready so far
  int64_t now = from;
  for (const int64_t end = from + seconds * 1'000'000'000; now < end; now += 10'000'000 + late(random)) {
    while (static_cast<double>(from) + static_cast<double>(made + 1) * period <= static_cast<double>(now)) {
      if (made == lostAt) {
        now += 200'000'000;
        made += 4;
        continue;
      }
      stream.FrameReached(now, kFrameSamples);
      if (made == countedTwice) stream.FrameReached(now, kFrameSamples);
      ++made;
    }
    stream.NothingWaiting(now);
  }
  return now;
}

// At a trial's end a sensor clock well off ours is named, fast or slow,
// with the drift it means over the trial; one a crystal explains is not,
// nor is a trial too short to tell.
TEST_F(DeviceStreamTest, ATrialNamesASensorClockFarOff) {
  struct Case {
    const char* name;
    double ppm;
    int64_t seconds;
    const char* named;  // null: no line
  };
  for (const Case& c :
       {Case{"1000 ppm fast", 1000, 60, " ppm fast (give or take "},
        Case{"1000 ppm slow", -1000, 60, " ppm slow (give or take "}, Case{"50 ppm fast", 50, 60, nullptr},
        Case{"crystal-true", 0, 60, nullptr}, Case{"1000 ppm fast, but a 20 s trial", 1000, 20, nullptr}}) {
    SCOPED_TRACE(c.name);
    host.Clear();
    const boost::shared_ptr<vDevice> fresh = NewDevice("D0");
    fresh->stream.RealTimeStartedAt(0);
    fresh->stream.TrialOpened(0);
    const int64_t end = Steady(fresh->stream, c.ppm, c.seconds);
    fresh->stream.TrialClosed(end);
    if (c.named == nullptr) {
      EXPECT_EQ(Errors(), 0u);
      continue;
    }
    ASSERT_EQ(Errors(), 1u);
    const std::string said = host.Lines().back().text;
    EXPECT_NE(said.find(c.named), std::string::npos) << said;
    const size_t ppm = said.find("clock runs ");
    ASSERT_NE(ppm, std::string::npos) << said;
    EXPECT_NEAR(std::stod(said.substr(ppm + std::strlen("clock runs "))), 1000, 10) << said;
    // 1000 ppm over 60 s: 60 ms against the motion capture.
    const std::string drift = "over this 60 s trial the device's samples drift ";
    ASSERT_NE(said.find(drift), std::string::npos) << said;
    EXPECT_NEAR(std::stod(said.substr(said.find(drift) + drift.size())), 60.0, 0.6) << said;
    EXPECT_EQ(host.CountContaining("never reached", 3), 0u) << "a steady offset is a clock, not loss";
    fresh->stream.AtShutdown();
    EXPECT_EQ(Errors(), 1u) << "a closed trial's clock is not named again at Shutdown";
  }
}

// What cannot be measured is said, at level 1, never as a false figure: a
// host behind for a whole trial leaves no poll empty, a device may have no
// usable rate, and samples that stepped (lost where no poll saw it) bend no
// slope into a clock.
TEST_F(DeviceStreamTest, AClockThatCannotBeMeasuredIsSaidSo) {
  {
    SCOPED_TRACE("behind for the whole trial");
    stream.RealTimeStartedAt(0);
    stream.TrialOpened(0);
    const int64_t last = SlowHost(0, 60'000'000'000, 15'000'000);
    stream.TrialClosed(last);
    EXPECT_EQ(host.CountContaining("clock could not be measured in this 60 s trial: too few polls", 1), 1u);
  }
  {
    SCOPED_TRACE("no usable rate");
    host.Clear();
    const boost::shared_ptr<vDevice> unrated = NewDevice("D1", 0.0);
    unrated->stream.TrialOpened(0);
    Steady(unrated->stream, 0, 45);
    unrated->stream.TrialClosed(45'000'000'000);
    EXPECT_EQ(host.CountContaining("device D1: the sensor system's clock could not be measured", 1), 1u);
    EXPECT_EQ(host.CountContaining("no usable sample rate", 1), 1u);
    EXPECT_EQ(Errors(), 0u);
  }
  {
    SCOPED_TRACE("a step of a frame that no poll saw");
    host.Clear();
    const boost::shared_ptr<vDevice> stepped = NewDevice("D2");
    stepped->stream.RealTimeStartedAt(0);
    stepped->stream.TrialOpened(0);
    const int64_t end = Steady(stepped->stream, 0, 60, 30'000'000'000 / kFrameNanos);
    stepped->stream.TrialClosed(end);
    EXPECT_EQ(host.CountContaining("could not be measured", 1), 1u);
    EXPECT_EQ(host.CountContaining("did not come at a steady rate", 1), 1u);
    EXPECT_EQ(host.CountContaining("clock runs", 3), 0u);
  }
  {
    SCOPED_TRACE("a loss found at an empty poll is loss, and the clock still measures");
    host.Clear();
    const boost::shared_ptr<vDevice> lossy = NewDevice("D3");
    lossy->stream.RealTimeStartedAt(0);
    lossy->stream.TrialOpened(0);
    const int64_t end = Steady(lossy->stream, 1000, 60, -1, 30'000'000'000 / kFrameNanos);
    lossy->stream.TrialClosed(end);
    EXPECT_EQ(host.CountContaining("never reached the plug-in while it was behind", 3), 1u);
    EXPECT_EQ(host.CountContaining("the trial just closed lacks about", 3), 1u);
    EXPECT_EQ(host.CountContaining("clock runs", 3), 1u) << "the loss is no step in the clock's count";
    EXPECT_EQ(host.CountContaining("could not be measured", 1), 0u);
  }
}

}  // namespace
