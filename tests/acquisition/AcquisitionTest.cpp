#include "acquisition/Acquisition.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/Eventually.h"
#include "tests/support/FakeHost.h"
#include "tests/support/ManualClock.h"
#include "tests/support/Scenarios.h"

namespace {

using ::testing::ElementsAre;
using testing_support::Eventually;

class AcquisitionTest : public ::testing::Test {
 protected:
  void AddDevices(int n, double sampleRate = 100.0) {
    auto list = boost::make_shared<DeviceVector>();
    for (int i = 0; i < n; ++i) {
      CatalogueDevice d;
      d.name = "D" + std::to_string(i);
      d.channelCount = 1;
      catalogue.push_back(d);
      contexts.push_back(std::make_unique<fakes::DeviceContext>(pool, &log, d.name + ":"));
      list->push_back(boost::make_shared<vDevice>(&host, sampleRate, 1, 4, 1, std::vector<int32_t>{0}, i, d.name));
      list->back()->Attach(contexts.back().get());
    }
    devices.Publish(list);
  }
  vDevice& Device(size_t i) { return *(*devices.Snapshot())[i]; }

  CallLog log;
  FakeInterop interop{&log};
  fakes::ResultPool pool;
  fakes::HostServices host;
  std::atomic<MocapDigitalDevice::IHostServices*> hostServices{&host};
  DeviceCatalogue catalogue;
  DeviceList devices;
  std::vector<std::unique_ptr<fakes::DeviceContext>> contexts;
  Acquisition acquisition{interop, hostServices, catalogue, devices};
};

TEST_F(AcquisitionTest, PollsAtLeastTenMillisecondsApartWhileNoFrameComes) {
  AddDevices(1);
  acquisition.Start();
  ASSERT_TRUE(interop.WaitForPolls(4));
  acquisition.Stop();
  const auto times = interop.PollTimes();
  for (size_t i = 1; i < times.size(); ++i) {
    EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(10)) << "poll " << i;
  }
}

// Frames waiting are polled back to back, but never more than
// kFramesBeforePause of them within a pause: two polls 2 * kFramesBeforePause
// apart lie in runs a whole run apart.
TEST_F(AcquisitionTest, ABacklogIsTakenInRunsWithAPauseAfterEach) {
  AddDevices(1);
  Device(0).OpenSession();
  constexpr int kFrames = 5 * Acquisition::kFramesBeforePause;
  for (int f = 0; f < kFrames; ++f) interop.QueueFrame(scenarios::NumberedFrame({1}, f));
  acquisition.Start();
  ASSERT_TRUE(contexts[0]->WaitForFrames(kFrames));
  acquisition.Stop();
  const auto times = interop.PollTimes();
  const size_t apart = 2 * Acquisition::kFramesBeforePause;
  ASSERT_GT(times.size(), apart);
  for (size_t i = apart; i < times.size(); ++i) {
    EXPECT_GE(times[i] - times[i - apart], std::chrono::milliseconds(10)) << "poll " << i;
  }
  const auto frames = contexts[0]->Frames();
  ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
  for (int f = 0; f < kFrames; ++f) EXPECT_EQ(frames[f].values[0], static_cast<uint32_t>(f)) << "frame " << f;
}

TEST_F(AcquisitionTest, AnEmptyDeviceListStillPollsAndDropsTheFrames) {
  interop.QueueFrame(scenarios::NumberedFrame({3}));
  acquisition.Start();
  ASSERT_TRUE(interop.WaitForPolls(3));
  acquisition.Stop();
  EXPECT_EQ(interop.FramesHandedOut(), 1u) << "the frame was taken from the sensor system";
  EXPECT_TRUE(host.Lines().empty()) << "a frame no device holds is no fault";
  EXPECT_EQ(log.IndexOf("configure:1000"), -1);
}

TEST_F(AcquisitionTest, AMarkOnTheFirstDeviceReconfiguresBeforeThePoll) {
  AddDevices(2);
  Device(0).reconfigureRequested.store(true);
  interop.QueueFrame(scenarios::NumberedFrame({1, 1}));
  acquisition.Start();
  ASSERT_TRUE(contexts[1]->WaitForFrames(1));
  acquisition.Stop();
  const int configure = log.IndexOf("configure:1000");
  ASSERT_NE(configure, -1);
  EXPECT_LT(configure, log.IndexOf("D0:write"));
  EXPECT_EQ(Device(0).status.load(), 1);
  EXPECT_FALSE(Device(0).reconfigureRequested.load());
}

// A reconfiguration's stop throws away what the sensor system holds: every
// frame waiting when the mark was set is handed out before that stop, also a
// backlog beyond the frames taken for good measure, which the clock shows
// (one frame a microsecond: the pause before the mark stands for far more
// than the queue holds). On a clock the test drives, so that the machine's
// speed decides nothing, and with the hand-over's time limit at its own value.
// The same with a run on a clock the test drives: each pause moves it on to
// the pause's end, so time in the run counts the pauses and nothing else.
class DrivenAcquisitionTest : public AcquisitionTest {
 protected:
  ManualClock clock;
  Acquisition driven{interop, hostServices, catalogue, devices, clock};
};

// A backlog (a host or machine that fell behind) drains at the polls that
// follow a frame back to back: N frames waiting at once take N/8 cycles,
// not one a cycle.
TEST_F(DrivenAcquisitionTest, ABacklogDrainsAtEightFramesACycle) {
  AddDevices(1);
  constexpr size_t kBacklog = 8 * Acquisition::kFramesBeforePause;
  for (size_t f = 0; f < kBacklog; ++f) interop.QueueFrame(scenarios::NumberedFrame({1}, static_cast<uint32_t>(f)));
  std::vector<int64_t> pollTimes;  // the acquisition thread's, read once it is joined
  interop.BeforeEachCall([&](const char* call) {
    if (std::strcmp(call, "poll") == 0 && pollTimes.size() < kBacklog) pollTimes.push_back(clock.NowNanos());
  });
  driven.Start();
  ASSERT_TRUE(contexts[0]->WaitForFrames(kBacklog));
  driven.Stop();
  ASSERT_EQ(pollTimes.size(), kBacklog);
  EXPECT_EQ((pollTimes.back() - pollTimes.front()) / Acquisition::kPauseNanoseconds,
            static_cast<int64_t>(kBacklog) / Acquisition::kFramesBeforePause - 1)
      << "pauses between the polls that took the first and the last frame of the backlog";
}

class ReconfigurationTest : public DrivenAcquisitionTest {
 protected:
  // The frames handed out before the reconfiguration's stop, less those
  // handed out before they were queued.
  int64_t TakenBeforeTheStop(int frames, double sampleRate) {
    AddDevices(1, sampleRate);
    Device(0).OpenSession();
    Device(0).reconfigureRequested.store(true);
    driven.Start();
    EXPECT_TRUE(interop.WaitForPolls(2));  // configured once, and polling
    std::atomic<int> stops{0};
    std::atomic<int64_t> handedOutAtTheStop{-1};
    interop.BeforeEachCall([&](const char* call) {
      if (std::strcmp(call, "stop") == 0 && stops.fetch_add(1) == 0) handedOutAtTheStop = interop.FramesHandedOut();
    });
    const int64_t before = interop.FramesHandedOut();
    for (int f = 0; f < frames; ++f) interop.QueueFrame(scenarios::NumberedFrame({1}, f));
    Device(0).reconfigureRequested.store(true);
    EXPECT_TRUE(contexts[0]->WaitForFrames(frames));
    EXPECT_TRUE(Eventually([&] { return stops.load() > 0; })) << "the mark never reconfigured";
    driven.Stop();
    return handedOutAtTheStop.load() - before;
  }

  // Sensors at a frame a millisecond and a host that takes 40 ms a write,
  // configured once and streaming: the thread falls further behind.
  void StreamBehindTheSensors() {
    AddDevices(1, 1000.0);
    Device(0).OpenSession();
    Device(0).reconfigureRequested.store(true);
    contexts[0]->keepFrames = false;
    contexts[0]->onWriteBegins = [this](const fakes::WrittenFrame&) { clock.Advance(kWrite); };
    const int64_t began = clock.NowNanos();
    interop.MakeFramesWith([this, began](int64_t sequence, FakeInterop::Frame& frame) {
      if (clock.NowNanos() - began < sequence * 1'000'000) return false;
      frame = scenarios::NumberedFrame({1}, static_cast<uint32_t>(sequence));
      return true;
    });
    driven.Start();
    ASSERT_TRUE(contexts[0]->WaitForFrames(10));
  }

  static constexpr std::chrono::milliseconds kWrite{40};
};

TEST_F(ReconfigurationTest, TakesTheFramesWaitingBeforeItsStop) {
  EXPECT_EQ(TakenBeforeTheStop(3 * Acquisition::kFramesBeforePause, 100.0), 3 * Acquisition::kFramesBeforePause);
}

TEST_F(ReconfigurationTest, TakesABacklogTheClockAccountsForBeforeItsStop) {
  const int frames = static_cast<int>(2 * Acquisition::kFramesBeforeAStop);
  EXPECT_EQ(TakenBeforeTheStop(frames, 1e6), frames);
}

// Sensors at a frame a millisecond and a host that takes 40 ms a write: the
// hand-over before the stop never finds the queue empty and ends at its time
// limit, and what its stop throws away is said.
TEST_F(ReconfigurationTest, ABacklogAStopThrowsAwayIsLogged) {
  ASSERT_NO_FATAL_FAILURE(StreamBehindTheSensors());
  std::atomic<bool> stopped{false};
  interop.BeforeEachCall([&](const char* call) {
    if (std::strcmp(call, "stop") == 0) stopped = true;
  });
  Device(0).reconfigureRequested.store(true);
  ASSERT_TRUE(Eventually([&] { return stopped.load(); })) << "the mark never reconfigured";
  driven.Stop();
  int said = 0;
  for (const auto& line : host.Lines()) {
    const size_t after = line.text.find("as the host reconfigures it, after ");
    if (after == std::string::npos) continue;
    ++said;
    EXPECT_EQ(line.level, 3) << line.text;
    EXPECT_NE(line.text.find("its stop throws them away"), std::string::npos) << line.text;
    // The time limit fits 2 s / 40 ms = 50 writes, one more for the write
    // under way as it passed; the bound by frames alone would have taken at
    // least 64, and the backlog the clock shows far more.
    const long long taken = std::stoll(line.text.substr(after + std::strlen("as the host reconfigures it, after ")));
    EXPECT_GE(taken, Acquisition::kMostNanosBeforeAStop / std::chrono::nanoseconds(kWrite).count() - 1) << line.text;
    EXPECT_LE(taken, Acquisition::kMostNanosBeforeAStop / std::chrono::nanoseconds(kWrite).count() + 1) << line.text;
  }
  EXPECT_EQ(said, 1);
}

// That line's Log may run Stop, which closes the library: the cycle then
// calls nothing of it, neither the reconfiguration nor the stop as it leaves.
TEST_F(ReconfigurationTest, AStopFromTheLossLinesLogCallsTheLibraryNoMore) {
  std::atomic<bool> said{false};
  host.onLog = [&](const char* text, int32_t) {
    if (std::strstr(text, "its stop throws them away") == nullptr) return;
    said = true;
    driven.Stop();
  };
  ASSERT_NO_FATAL_FAILURE(StreamBehindTheSensors());
  const int64_t callsBefore = static_cast<int64_t>(log.Calls().size());
  Device(0).reconfigureRequested.store(true);
  ASSERT_TRUE(Eventually([&] { return said.load(); })) << "no loss line";
  driven.Stop();
  const std::vector<std::string> calls = log.Calls();
  for (size_t i = static_cast<size_t>(callsBefore); i < calls.size(); ++i) {
    EXPECT_TRUE(calls[i].rfind("D0:", 0) == 0) << "the library called after the Stop: " << calls[i];
  }
}

TEST_F(AcquisitionTest, AMarkOnAnotherDeviceDoesNotReconfigure) {
  AddDevices(2);
  Device(1).reconfigureRequested.store(true);
  acquisition.Start();
  ASSERT_TRUE(interop.WaitForPolls(3));
  acquisition.Stop();
  EXPECT_EQ(log.IndexOf("configure:1000"), -1);
  EXPECT_TRUE(Device(1).reconfigureRequested.load());
}

TEST_F(AcquisitionTest, AMarkSetWhileRunningIsServedByALaterCycle) {
  AddDevices(1);
  acquisition.Start();
  ASSERT_TRUE(interop.WaitForPolls(2));
  fakes::SessionDeclaration session;
  Device(0).DeclareSession(1, &session);
  const size_t polls = interop.Polls();
  ASSERT_TRUE(interop.WaitForPolls(polls + 2));
  acquisition.Stop();
  EXPECT_NE(log.IndexOf("configure:1000"), -1);
}

TEST_F(AcquisitionTest, ADeviceDeclaredAfterTheConfigurationTurnsReadyWithoutReconfiguring) {
  AddDevices(3);
  fakes::SessionDeclaration session;
  Device(0).DeclareSession(1, &session);
  Device(2).DeclareSession(1, &session);  // before the configuration: served by it
  acquisition.Start();
  const auto ready = [&](size_t i) { return Eventually([&] { return Device(i).status.load() == 1; }); };
  ASSERT_TRUE(ready(0));
  ASSERT_TRUE(ready(2));
  Device(1).DeclareSession(1, &session);  // after it
  EXPECT_TRUE(ready(1));
  const size_t polls = interop.Polls();
  ASSERT_TRUE(interop.WaitForPolls(polls + 2));
  acquisition.Stop();
  const auto calls = log.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "configure:1000"), 1);
  EXPECT_EQ(Device(1).status.load(), 1);
  EXPECT_GE(contexts[1]->notifications.load(), 3);  // Attach, the configuration, its own declaration
}

TEST_F(AcquisitionTest, FramesArriveInOrderWithAdvancingIndices) {
  AddDevices(2);
  Device(0).OpenSession();
  for (uint32_t f = 0; f < 5; ++f) interop.QueueFrame(scenarios::NumberedFrame({2, 3}, 100 * f));
  acquisition.Start();
  ASSERT_TRUE(contexts[0]->WaitForFrames(5));
  ASSERT_TRUE(contexts[1]->WaitForFrames(5));
  acquisition.Stop();
  const auto a = contexts[0]->Frames();
  for (size_t f = 0; f < 5; ++f) {
    EXPECT_EQ(a[f].firstSample, static_cast<int64_t>(2 * f));
    EXPECT_EQ(a[f].values[0], 100 * f);
  }
}

TEST_F(AcquisitionTest, StopWaitsForTheDeliveryInFlightThenStopsTheHardware) {
  AddDevices(1);
  contexts[0]->Close();
  interop.QueueFrame(scenarios::NumberedFrame({1}));
  acquisition.Start();
  ASSERT_TRUE(contexts[0]->WaitUntilInWrite());
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    acquisition.Stop();
    stopped.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(stopped.load()) << "Stop returned while a WriteFrame was still running";
  contexts[0]->Open();
  stopper.join();
  EXPECT_EQ(contexts[0]->Frames().size(), 1u);
  const auto calls = log.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "stop");
  // Nothing runs any more: no poll comes after Stop returned.
  const size_t polls = interop.Polls();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(interop.Polls(), polls);
}

// Stop called on the acquisition thread (from a Log) leaves the library
// alone, but the thread still joins the deliveries it started before it
// ends: a Stop from another thread after it returns only once the write
// under way is done.
TEST_F(AcquisitionTest, AStopOnItsOwnThreadStillJoinsTheDeliveriesItStarted) {
  AddDevices(2);
  contexts[0]->Close();
  std::atomic<bool> stoppedInLog{false};
  host.onLog = [&](const char* text, int32_t) {
    if (std::strstr(text, "reported -1 values") == nullptr || stoppedInLog.exchange(true)) return;
    acquisition.Stop();
  };
  // Device 0's delivery starts and blocks; device 1's block is dropped, and
  // that line's Log stops the thread it runs on.
  interop.QueueFrame(scenarios::NumberedFrame({1, -1}));
  acquisition.Start();
  ASSERT_TRUE(contexts[0]->WaitUntilInWrite());
  ASSERT_TRUE(Eventually([&] { return stoppedInLog.load(); }));
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    acquisition.Stop();
    stopped.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the chance to return too soon
  EXPECT_FALSE(stopped.load()) << "Stop returned while a delivery of the thread's own was still writing";
  contexts[0]->Open();
  stopper.join();
  EXPECT_EQ(contexts[0]->FramesWritten(), 1);
}

TEST_F(AcquisitionTest, ACycleThatThrowsIsLoggedAndTheLoopGoesOn) {
  interop.BeforeEachCall([](const char* call) {
    if (std::string(call) == "poll") throw std::runtime_error("poll failed");
  });
  acquisition.Start();
  ASSERT_TRUE(interop.WaitForPolls(3));
  acquisition.Stop();
  EXPECT_EQ(host.CountContaining("an acquisition cycle failed: poll failed", 3), 1u);
  EXPECT_GE(acquisition.TakeFailedCycles(), 3);
}

TEST_F(AcquisitionTest, StartsAgainAfterStop) {
  AddDevices(1);
  acquisition.Start();
  acquisition.Start();  // a second start while running starts nothing
  ASSERT_TRUE(interop.WaitForPolls(2));
  acquisition.Stop();
  EXPECT_FALSE(acquisition.Running());
  interop.QueueFrame(scenarios::NumberedFrame({1}));
  acquisition.Start();
  ASSERT_TRUE(contexts[0]->WaitForFrames(1));
  acquisition.Stop();
  const auto calls = log.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "stop"), 2);
}

}  // namespace
