// A hostile host: callbacks that call Shutdown from our own threads while
// another of them waits for the log lock, two Shutdowns at once, a detach
// during a configuration or a write, callbacks that throw, and exit from
// inside a callback. Each must end with the host neither hung nor crashed,
// no call of ours reaching the host after Shutdown returned or a context
// after Attach moved away from it, and every later sample at its index.
//
// Every step runs under the hang watchdog, which fails the run with every
// thread's stack rather than waiting for CTest's timeout.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "host/HostLog.h"
#include "tests/stress/HangWatchdog.h"
#include "tests/stress/PluginUnderTest.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeHost.h"
#include "tests/support/LoadedPlugin.h"
#include "tests/support/ManualClock.h"
#include "tests/support/Scenarios.h"
#include "tools/simulator/SimulatorControl.h"

namespace {

using namespace std::chrono_literals;

using testing_support::Eventually;

struct Unknown {};  // a type the plug-in cannot know

// The fake library hands frames over as the test queues them, not at the
// rates it declares: on a clock that moves with the plug-in's pauses, they
// always come faster than real time, and no busy machine makes the count
// against real time speak where a case did not ask it to. A base before the
// fixture, so that the clock is built before the state and outlives it.
struct OnAManualClock {
  ManualClock clock;
};

class HostileHost : protected OnAManualClock, public PluginShutDownFromACallback {
 protected:
  HostileHost() : PluginShutDownFromACallback(clock) {}

  // No failure line is ruled out: these cases make the host's calls fail
  // before their Shutdown on purpose.
  void ExpectNothingAfterShutdown() {
    ASSERT_NO_FATAL_FAILURE(AwaitShutdownFromCallback());
    std::this_thread::sleep_for(50ms);
    for (const auto& context : host.contexts) EXPECT_EQ(context->writesAfterShutdown.load(), 0);
    EXPECT_EQ(host.services.Lines().size(), linesAtShutdown.load()) << "a line was logged after Shutdown returned";
    const auto calls = interop.Log().Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "close") << "an interop call came after Shutdown closed the library";
    EXPECT_FALSE(state->AcquisitionRunning());
  }
};

// Shutdown from the host's Log on the acquisition thread, in the middle of
// handing a frame over: the devices that cycle holds stay alive until it is
// done, and nothing of ours reaches the host after Shutdown returned.
TEST_F(HostileHost, ShutdownFromTheLogOfADroppedFrameOnTheAcquisitionThread) {
  host.services.onLog = [&](const char* text, int32_t) {
    if (std::strstr(text, "reported -1 values") != nullptr && !returned.load()) ShutdownFromCallback();
  };
  interop.QueueFrame(scenarios::NumberedFrame(kThreeDeviceCounts));
  interop.QueueFrame(scenarios::NumberedFrame({54, -1, 14}, 1000));
  for (int f = 2; f < 6; ++f) interop.QueueFrame(scenarios::NumberedFrame(kThreeDeviceCounts, 1000u * f));
  ExpectNothingAfterShutdown();
}

// The host's own call on a device calls back into the host, which shuts the
// plug-in down from inside that callback: the call goes on with a device
// Shutdown released, which must live until the call returns.
TEST_F(HostileHost, ShutdownFromTheHostsCallbackInsideItsOwnCallOnADevice) {
  // The second device: the configuration reads only the first one's settings.
  host.Context(1).commandCount = 1;
  host.Context(1).onReadParameter = [&](const char*) {
    if (!returned.load()) ShutdownFromCallback();
  };
  fakes::SessionDeclaration session;
  host.Device(1).DeclareSession(1, &session);
  ASSERT_TRUE(returned.load()) << "the declaration read no setting";
  EXPECT_TRUE(AllReleased()) << "the device outlived the call that held it";
}

TEST_F(HostileHost, ShutdownFromTheLogOfASlowWriteOnTheAcquisitionThread) {
  std::atomic<int> writes{0};
  host.Context(0).onWriteBegins = [&](const fakes::WrittenFrame&) {
    if (writes.fetch_add(1) != 0) return;
    std::this_thread::sleep_for(100ms);  // the next frame reaches the slot meanwhile
    clock.Advance(100ms);                // longer than a 13.5 ms frame
  };
  host.services.onLog = [&](const char* text, int32_t) {
    if (std::strstr(text, "held the next frame back") != nullptr && !returned.load()) ShutdownFromCallback();
  };
  for (int f = 0; f < 6; ++f) interop.QueueFrame(scenarios::NumberedFrame(kThreeDeviceCounts, 1000u * f));
  ExpectNothingAfterShutdown();
  EXPECT_EQ(host.services.CountContaining("the host's WriteFrame held the next frame back", 1), 1u)
      << "the wait was the host's own write";
}

// The thread in the host's Log holds our log lock; the thread it joins in
// Shutdown wants to log too. The joined thread drops its line instead of
// waiting for a lock that is never let go.
TEST_F(HostileHost, ShutdownFromALogWhileTheThreadItJoinsWaitsToLog) {
  // The acquisition thread logs a dropped frame; inside that Log, the
  // delivery of the frame before, which throws, waits to log its own line.
  std::atomic<bool> acquisitionInLog{false};
  host.Context(2).onWriteBegins = [&](const fakes::WrittenFrame& frame) {
    if (frame.firstSample != 0) return;
    Eventually([&] { return acquisitionInLog.load(); }, 5s);
    throw std::runtime_error("the host's write failed");
  };
  host.services.onLog = [&](const char* text, int32_t) {
    if (std::strstr(text, "reported -1 values") == nullptr || returned.load()) return;
    acquisitionInLog.store(true);
    std::this_thread::sleep_for(50ms);  // the delivery reaches the log lock meanwhile
    ShutdownFromCallback();
  };
  interop.QueueFrame(scenarios::NumberedFrame(kThreeDeviceCounts));
  interop.QueueFrame(scenarios::NumberedFrame({-1, 8, 14}, 1000));
  ExpectNothingAfterShutdown();
}

// The mirror: a delivery's Log runs Shutdown, which joins the acquisition
// thread while it waits to log a dropped frame.
TEST_F(HostileHost, ShutdownFromADeliverysLogWhileTheAcquisitionThreadWaitsToLog) {
  std::atomic<bool> badFrameTaken{false};
  host.Context(0).onWriteBegins = [&](const fakes::WrittenFrame& frame) {
    if (frame.firstSample == 0) throw std::runtime_error("the host's write failed");
  };
  host.services.onLog = [&](const char* text, int32_t) {
    if (std::strstr(text, "WriteFrame threw") == nullptr || returned.load()) return;
    interop.QueueFrame(scenarios::NumberedFrame({54, 8, -1}, 1000));
    Eventually([&] { return interop.FramesHandedOut() >= 2; }, 5s);
    badFrameTaken.store(true);
    std::this_thread::sleep_for(50ms);  // the acquisition thread reaches the log lock meanwhile
    ShutdownFromCallback();
  };
  interop.QueueFrame(scenarios::NumberedFrame(kThreeDeviceCounts));
  ExpectNothingAfterShutdown();
  EXPECT_TRUE(badFrameTaken.load());
}

// Two host threads call Shutdown at once while a write holds it up: both
// return, the second at once with one line, and the work is done once.
TEST_F(HostileHost, TwoShutdownsAtOnceBothReturn) {
  host.Context(0).Close();
  interop.QueueFrame(scenarios::NumberedFrame(kThreeDeviceCounts));
  ASSERT_TRUE(host.Context(0).WaitUntilInWrite());
  std::atomic<bool> firstReturned{false};
  std::thread first([&] {
    state->Shutdown();
    firstReturned.store(true);
  });
  // The first is inside, waiting for the write.
  ASSERT_TRUE(Eventually([&] { return !state->AcquisitionRunning(); }));
  {
    WatchedStep step(watchdog, "a second Shutdown", kStepLimit);
    state->Shutdown();
  }
  EXPECT_EQ(host.services.CountContaining("Shutdown called while another Shutdown runs", 3), 1u);
  host.Context(0).Open();
  {
    WatchedStep step(watchdog, "the first Shutdown", kStepLimit);
    first.join();
  }
  EXPECT_TRUE(firstReturned.load());
  EXPECT_TRUE(AllReleased());
  const auto calls = interop.Log().Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "close"), 1);
}

// Attach(nullptr) from another host thread while the configuration reads the
// first device's settings: once Attach returned, no read reaches the old
// context; Attach waited for the read under way, not longer.
TEST_F(HostileHost, NoReadReachesAContextOnceItsDetachReturned) {
  std::atomic<bool> detached{false};
  std::atomic<int> readsAfterDetach{0};
  std::thread detacher;
  host.Context(0).onReadParameter = [&](const char*) {
    if (detached.load()) readsAfterDetach.fetch_add(1);
    if (detacher.joinable()) return;
    detacher = std::thread([&] {
      host.Device(0).Attach(nullptr);
      detached.store(true);
    });
    std::this_thread::sleep_for(50ms);  // the read under way when Attach is called
    EXPECT_FALSE(detached.load()) << "Attach returned while a read of the old context was under way";
  };
  Declare(0);
  {
    WatchedStep step(watchdog, "Attach(nullptr) during the configuration", kStepLimit);
    ASSERT_TRUE(Eventually([&] { return detached.load(); }));
    detacher.join();
  }
  ASSERT_TRUE(EventuallyReady({2}));
  EXPECT_EQ(readsAfterDetach.load(), 0);
}

// The same for a write under way, and Attach from inside the write itself,
// which must not wait for its own thread.
class DetachDuringAWrite : public HostileHost, public ::testing::WithParamInterface<bool> {};

TEST_P(DetachDuringAWrite, NoWriteReachesTheContextOnceItsDetachReturned) {
  const bool fromInsideTheWrite = GetParam();
  fakes::DeviceContext& context = host.Context(0);
  std::atomic<bool> detached{false};
  std::atomic<bool> writeEnded{false};
  std::atomic<bool> detacherStarted{false};
  std::atomic<int> writesAfterDetach{0};
  std::thread detacher;
  context.onWriteBegins = [&](const fakes::WrittenFrame&) {
    if (detached.load()) writesAfterDetach.fetch_add(1);
    if (detacherStarted.exchange(true)) return;
    if (fromInsideTheWrite) {
      host.Device(0).Attach(nullptr);
      detached.store(true);
      return;
    }
    detacher = std::thread([&] {
      host.Device(0).Attach(nullptr);
      EXPECT_TRUE(writeEnded.load()) << "Attach returned while a write to the old context was under way";
      detached.store(true);
    });
    std::this_thread::sleep_for(50ms);
  };
  context.onWriteEnds = [&] { writeEnded.store(true); };
  for (int f = 0; f < 4; ++f) interop.QueueFrame(scenarios::NumberedFrame(kThreeDeviceCounts, 1000u * f));
  {
    WatchedStep step(watchdog, "Attach(nullptr) during a write", kStepLimit);
    ASSERT_TRUE(Eventually([&] { return detached.load(); }));
    ASSERT_TRUE(Eventually([&] { return host.Context(2).FramesWritten() >= 4; }));
    if (detacher.joinable()) detacher.join();
  }
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(writesAfterDetach.load(), 0);
  EXPECT_EQ(context.FramesWritten(), 1);
}

INSTANTIATE_TEST_SUITE_P(Detach, DetachDuringAWrite, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return std::string(info.param ? "from_inside_WriteFrame" : "from_another_thread");
});

// Every callback may throw a standard exception, an int, or something the
// plug-in cannot know. The throw is logged once where it can be, and leaves
// every state as if the call had returned: a device declared later on its
// own turns ready, the frames after it arrive at their indices, and the log
// lock is free for the lines after it.
enum class Callback { kNotifyStatusChanged, kReadParameter, kLog, kWriteFrame };
enum class Thrown { kStandard, kInt, kUnknown };

struct ThrowCase {
  Callback callback;
  Thrown thrown;
};

[[noreturn]] void Throw(Thrown thrown) {
  switch (thrown) {
    case Thrown::kStandard: throw std::runtime_error("the host's callback failed");
    case Thrown::kInt: throw 42;
    case Thrown::kUnknown: throw Unknown{};
  }
  throw Unknown{};
}

class ThrowingCallback : public HostileHost, public ::testing::WithParamInterface<ThrowCase> {};

TEST_P(ThrowingCallback, LeavesEveryStateAsIfItHadReturned) {
  const ThrowCase c = GetParam();
  std::atomic<bool> armed{true};
  const auto throwOnce = [&] {
    if (armed.exchange(false)) Throw(c.thrown);
  };
  if (c.callback == Callback::kNotifyStatusChanged) {
    host.Context(1).onNotify = throwOnce;
  } else if (c.callback == Callback::kReadParameter) {
    host.Context(0).onReadParameter = [&](const char*) { throwOnce(); };
  } else if (c.callback == Callback::kLog) {
    host.services.onLogEnter = throwOnce;
  } else {
    host.Context(0).onWriteBegins = [&](const fakes::WrittenFrame&) { throwOnce(); };
  }
  // A configuration by the first device, then a device declared on its own.
  if (c.callback != Callback::kLog && c.callback != Callback::kWriteFrame) {
    Declare(0);
    ASSERT_TRUE(EventuallyReady({1, 2}));
    // The statuses turn ready before the notifications go out.
    ASSERT_TRUE(Eventually([&] { return !armed.load(); })) << "the callback was never called";
    Declare(2);
    ASSERT_TRUE(EventuallyReady({2})) << "a later declaration never turned ready";
  }
  // Frames, with a line on the acquisition thread among them.
  host.Device(0).OpenSession();
  interop.QueueFrame(scenarios::NumberedFrame(kThreeDeviceCounts));
  interop.QueueFrame(scenarios::NumberedFrame({54, 8, -1}, 1000));
  for (int f = 2; f < 5; ++f) interop.QueueFrame(scenarios::NumberedFrame(kThreeDeviceCounts, 1000u * f));
  // A write that threw counts as delivered; the fake host keeps no frame of it.
  const size_t thrownWrites = c.callback == Callback::kWriteFrame ? 1 : 0;
  {
    WatchedStep step(watchdog, "frames after a throwing callback", kStepLimit);
    ASSERT_TRUE(host.Context(0).WaitForFrames(5 - thrownWrites));
    ASSERT_TRUE(host.Context(2).WaitForFrames(4));
  }
  EXPECT_FALSE(armed.load()) << "the callback was never called";
  const auto frames = host.Context(0).Frames();
  ASSERT_EQ(frames.size(), 5 - thrownWrites);
  for (size_t f = 0; f < frames.size(); ++f)
    EXPECT_EQ(frames[f].firstSample, static_cast<int64_t>(27 * (f + thrownWrites))) << "frame " << f;
  // The dropped frame's line, after the throw: the log lock was let go.
  EXPECT_EQ(host.services.CountContaining("reported -1 values", 3), c.callback == Callback::kLog ? 0u : 1u);
  EXPECT_GE(host.services.CountContaining("reported -1 values", 3) + HostLog::DroppedLines(), 1u);
  const char* const logged = c.callback == Callback::kNotifyStatusChanged ? "the host's NotifyStatusChanged threw"
                             : c.callback == Callback::kReadParameter ? "the host's ReadParameter of StartTrigger threw"
                             : c.callback == Callback::kWriteFrame    ? "the host's WriteFrame threw"
                                                                      : nullptr;
  if (logged != nullptr) {
    EXPECT_EQ(host.services.CountContaining(logged, 3), 1u) << logged;
  }
  // A host whose Log throws keeps the line it threw on out of its log, and
  // the plug-in logs nothing about it there.
  if (c.callback == Callback::kLog) {
    EXPECT_EQ(host.services.CountContaining(" failed", 3), 0u);
  }
}

std::string ThrowCaseName(const ::testing::TestParamInfo<ThrowCase>& info) {
  const char* const callbacks[] = {"NotifyStatusChanged", "ReadParameter", "Log", "WriteFrame"};
  const char* const thrown[] = {"standard", "int", "unknown"};
  return std::string(callbacks[static_cast<int>(info.param.callback)]) + "_" +
         thrown[static_cast<int>(info.param.thrown)];
}

std::vector<ThrowCase> AllThrowCases() {
  std::vector<ThrowCase> cases;
  for (Callback callback :
       {Callback::kNotifyStatusChanged, Callback::kReadParameter, Callback::kLog, Callback::kWriteFrame}) {
    for (Thrown thrown : {Thrown::kStandard, Thrown::kInt, Thrown::kUnknown}) cases.push_back({callback, thrown});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Callbacks, ThrowingCallback, ::testing::ValuesIn(AllThrowCases()), ThrowCaseName);

// Two host calls docs/DEVELOPERS.md allows, combined. Each of these hung, reported
// a wrong status or started nothing before the lifecycle had one owner.

// Attach called from inside a callback, while the delivery of the device it
// attaches is, at that moment, about to log that its own write threw: the
// Attach waits for that delivery's call on the old context, and the delivery
// must not still be inside it while it waits for the log lock that the
// Attach's thread may hold.
enum class AttachFrom { kLogOnTheAcquisitionThread, kLogOfADelivery, kEachOthersWrite };

class AttachInsideACallback : public HostileHost, public ::testing::WithParamInterface<AttachFrom> {};

TEST_P(AttachInsideACallback, ReturnsAndFramesGoOn) {
  const AttachFrom from = GetParam();
  std::atomic<bool> inLog{false};
  std::atomic<int> attached{0};
  std::atomic<int> inWrite{0};
  fakes::DeviceContext replacement(host.pool);
  if (from == AttachFrom::kEachOthersWrite) {
    // Devices 0 and 1 write the same frame; each write attaches the other
    // device once both are under way.
    for (size_t d : {size_t{0}, size_t{1}}) {
      host.Context(d).onWriteBegins = [&, d](const fakes::WrittenFrame& frame) {
        if (frame.firstSample != 0) return;
        inWrite.fetch_add(1);
        Eventually([&] { return inWrite.load() >= 2; }, 5s);
        host.Device(1 - d).Attach(&host.Context(1 - d));
        attached.fetch_add(1);
      };
    }
  } else {
    // The device attached from inside the Log throws in its write once the
    // Log has begun, and so wants to log while the Log's thread attaches it.
    const size_t target = from == AttachFrom::kLogOnTheAcquisitionThread ? 1 : 2;
    host.Context(target).onWriteBegins = [&](const fakes::WrittenFrame& frame) {
      if (frame.firstSample != 0) return;
      Eventually([&] { return inLog.load(); }, 5s);
      throw std::runtime_error("the host's write failed");
    };
    if (from == AttachFrom::kLogOfADelivery) {
      host.Context(1).onWriteBegins = [&](const fakes::WrittenFrame& frame) {
        if (frame.firstSample == 0) throw std::runtime_error("the host's write failed");
      };
    }
    const char* const trigger = from == AttachFrom::kLogOnTheAcquisitionThread
                                    ? "reported -1 values"
                                    : "device Dev-B: the host's WriteFrame threw";
    host.services.onLog = [&, target, trigger](const char* text, int32_t) {
      if (std::strstr(text, trigger) == nullptr || inLog.exchange(true)) return;
      std::this_thread::sleep_for(50ms);  // the other delivery reaches the log meanwhile
      host.Device(target).Attach(&replacement);
      attached.fetch_add(1);
    };
  }
  interop.QueueFrame(scenarios::NumberedFrame(kThreeDeviceCounts));
  // From the Log on the acquisition thread: the second frame's first block
  // is dropped, and that line's Log attaches.
  const bool dropOne = from == AttachFrom::kLogOnTheAcquisitionThread;
  interop.QueueFrame(scenarios::NumberedFrame(dropOne ? std::vector<int32_t>{-1, 8, 14} : kThreeDeviceCounts, 1000));
  for (int f = 2; f < 5; ++f) interop.QueueFrame(scenarios::NumberedFrame(kThreeDeviceCounts, 1000u * f));
  {
    WatchedStep step(watchdog, "Attach from inside a callback", kStepLimit);
    ASSERT_TRUE(Eventually([&] { return attached.load() == (from == AttachFrom::kEachOthersWrite ? 2 : 1); }))
        << "an Attach never returned";
    ASSERT_TRUE(host.Context(0).WaitForFrames(dropOne ? 4 : 5)) << "frames stopped after the Attach";
    // The callbacks above use this test's locals: nothing of ours may call them later.
    state->Shutdown();
  }
}

std::string AttachFromName(const ::testing::TestParamInfo<AttachFrom>& info) {
  const char* const names[] = {"from_the_Log_on_the_acquisition_thread", "from_a_deliverys_Log",
                               "from_each_others_WriteFrame"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Combined, AttachInsideACallback,
                         ::testing::Values(AttachFrom::kLogOnTheAcquisitionThread, AttachFrom::kLogOfADelivery,
                                           AttachFrom::kEachOthersWrite),
                         AttachFromName);

// A declaration on the first device while the hardware is configured for its
// previous one: the configuration under way reports ready for that previous
// declaration only, so the device reads not ready, through QueryStatus and
// in the notification, until a configuration for the new one has run.
TEST_F(HostileHost, ADeclarationDuringAConfigurationIsNotReportedReadyByIt) {
  std::atomic<int> configures{0};
  std::atomic<bool> releaseFirst{false};
  std::atomic<bool> releaseSecond{false};
  interop.BeforeEachCall([&](const char* call) {
    if (std::strcmp(call, "configure") != 0) return;
    const int n = configures.fetch_add(1) + 1;
    Eventually([&] { return (n == 1 ? releaseFirst : releaseSecond).load(); });
  });
  std::vector<int32_t> statusAtNotify;
  std::mutex notifyMutex;
  host.Context(0).onNotify = [&] {
    const std::lock_guard<std::mutex> lock(notifyMutex);
    statusAtNotify.push_back(Status(0));
  };
  Declare(0);
  {
    WatchedStep step(watchdog, "the first configuration", kStepLimit);
    ASSERT_TRUE(Eventually([&] { return configures.load() == 1; }));
  }
  Declare(0);  // while kavren_configure runs for the first declaration
  releaseFirst.store(true);
  {
    WatchedStep step(watchdog, "the second configuration", kStepLimit);
    ASSERT_TRUE(Eventually([&] { return configures.load() == 2; })) << "the second declaration never reconfigured";
  }
  EXPECT_EQ(Status(0), kStatusNotReady) << "ready for a declaration that was never configured";
  {
    const std::lock_guard<std::mutex> lock(notifyMutex);
    ASSERT_FALSE(statusAtNotify.empty()) << "the first configuration notified nothing";
    EXPECT_EQ(statusAtNotify.back(), kStatusNotReady) << "the first configuration's notification read ready";
  }
  releaseSecond.store(true);
  WatchedStep step(watchdog, "ready after the second configuration", kStepLimit);
  EXPECT_TRUE(EventuallyReady({0}));
  state->Shutdown();  // before the locals the callbacks use go
}

// Shutdown, then ProvideDeviceDefinitions, from one callback on the
// acquisition thread: a new cycle begins (a thread of its own, which polls),
// its devices turn ready, and the old thread, once its callback returns,
// calls nothing of the library the restart initialised.
enum class RestartFrom { kLog, kNotifyStatusChanged };

class RestartInsideACallback : public HostileHost, public ::testing::WithParamInterface<RestartFrom> {};

TEST_P(RestartInsideACallback, BeginsANewCycleTheOldThreadLeavesAlone) {
  const RestartFrom from = GetParam();
  std::atomic<bool> restarted{false};
  const auto restart = [&] {
    if (restarted.exchange(true)) return;
    state->Shutdown();
    state->ProvideDeviceDefinitions(&host.definitions);
    returned.store(true);
  };
  if (from == RestartFrom::kLog) {
    host.services.onLog = [&](const char* text, int32_t) {
      if (std::strstr(text, "reported -1 values") != nullptr) restart();
    };
    interop.QueueFrame(scenarios::NumberedFrame({54, -1, 14}));
  } else {
    host.Context(1).onNotify = [&] {
      if (Status(1) == kStatusReady) restart();
    };
    Declare(0);
  }
  {
    WatchedStep step(watchdog, "a restart from a callback", kStepLimit);
    ASSERT_TRUE(Eventually([&] { return returned.load(); })) << "the restart did not return";
    ASSERT_TRUE(Eventually([&] { return AllReleased(); })) << "a device of the first cycle was never released";
  }
  EXPECT_TRUE(state->AcquisitionRunning()) << "the restart started no acquisition";
  EXPECT_EQ(host.services.CountContaining("could not be started", 3), 0u);
  const int restartedAt =
      interop.Log().IndexOf("initialize:2,1,1", static_cast<size_t>(interop.Log().IndexOf("close")));
  ASSERT_NE(restartedAt, -1) << "no discovery for the new cycle";
  // The new cycle's thread polls; the old one stopped nothing.
  const size_t polls = interop.Polls();
  {
    WatchedStep step(watchdog, "polls of the new cycle", kStepLimit);
    ASSERT_TRUE(interop.WaitForPolls(polls + 3));
  }
  EXPECT_EQ(interop.Log().IndexOf("stop", static_cast<size_t>(restartedAt)), -1)
      << "the old thread stopped the library the restart had initialised";
  // Its devices are offered, attached and declared, and turn ready.
  const size_t before = host.instantiator.accepted.size();
  state->OnManualDeviceInstantiation(nullptr, 0, nullptr);
  host.AttachAll();
  ASSERT_EQ(host.instantiator.accepted.size(), before + 3);
  Declare(before);
  WatchedStep step(watchdog, "the new devices turning ready", kStepLimit);
  for (size_t d = before; d < before + 3; ++d) EXPECT_TRUE(EventuallyReady({d})) << "device " << d;
  state->Shutdown();  // before the locals the callbacks use go
}

INSTANTIATE_TEST_SUITE_P(Combined, RestartInsideACallback,
                         ::testing::Values(RestartFrom::kLog, RestartFrom::kNotifyStatusChanged),
                         [](const ::testing::TestParamInfo<RestartFrom>& info) {
                           return std::string(info.param == RestartFrom::kLog ? "from_Log"
                                                                              : "from_NotifyStatusChanged");
                         });

// A Shutdown from a delivery's Log is under way (held up by another
// device's write) when the host's own Shutdown comes: that one is refused
// at once, and what the host does next, a new cycle or an unload, waits for
// the first to finish instead of joining its threads a second time.
enum class AfterARefusedShutdown { kProvideDeviceDefinitions, kUnload };

class OverlappingShutdowns : public HostileHost, public ::testing::WithParamInterface<AfterARefusedShutdown> {};

TEST_P(OverlappingShutdowns, LeaveTheHostASafeNextStep) {
  host.Context(0).Close();  // device 0's write holds the first Shutdown up
  host.Context(1).onWriteBegins = [&](const fakes::WrittenFrame& frame) {
    if (frame.firstSample == 0) throw std::runtime_error("the host's write failed");
  };
  std::atomic<bool> firstBegan{false};
  host.services.onLog = [&](const char* text, int32_t) {
    if (std::strstr(text, "WriteFrame threw") == nullptr || firstBegan.exchange(true)) return;
    ShutdownFromCallback();
  };
  interop.QueueFrame(scenarios::NumberedFrame(kThreeDeviceCounts));
  {
    WatchedStep step(watchdog, "the first Shutdown, from a delivery's Log", kStepLimit);
    ASSERT_TRUE(Eventually([&] { return firstBegan.load() && !state->AcquisitionRunning(); }));
  }
  const int64_t droppedBefore = HostLog::DroppedLines();
  {
    WatchedStep step(watchdog, "the host's refused Shutdown", kStepLimit);
    state->Shutdown();
  }
  // Its line is written, or dropped (counted) while the first Shutdown,
  // inside the host's Log, holds the log lock and joins threads.
  EXPECT_EQ(host.services.CountContaining("Shutdown called while another Shutdown runs", 3) +
                static_cast<size_t>(HostLog::DroppedLines() - droppedBefore),
            1u);
  std::atomic<bool> nextStepReturned{false};
  std::thread next([&] {
    if (GetParam() == AfterARefusedShutdown::kUnload) {
      state.reset();
    } else {
      state->ProvideDeviceDefinitions(&host.definitions);
    }
    nextStepReturned.store(true);
  });
  host.Context(0).Open();
  {
    WatchedStep step(watchdog, "the host's next step", kStepLimit);
    next.join();
    ASSERT_TRUE(Eventually([&] { return returned.load(); })) << "the first Shutdown did not return";
  }
  EXPECT_TRUE(nextStepReturned.load());
  EXPECT_TRUE(AllReleased());
  const auto calls = interop.Log().Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "close"), 1);
  if (GetParam() == AfterARefusedShutdown::kUnload) {
    state = NewState();  // for TearDown's Shutdown
  } else {
    EXPECT_TRUE(state->AcquisitionRunning()) << "the new cycle started no acquisition";
    state->Shutdown();  // before the locals the callbacks use go
  }
}

INSTANTIATE_TEST_SUITE_P(Combined, OverlappingShutdowns,
                         ::testing::Values(AfterARefusedShutdown::kProvideDeviceDefinitions,
                                           AfterARefusedShutdown::kUnload),
                         [](const ::testing::TestParamInfo<AfterARefusedShutdown>& info) {
                           return std::string(info.param == AfterARefusedShutdown::kUnload
                                                  ? "then_an_unload"
                                                  : "then_ProvideDeviceDefinitions");
                         });

#if !defined(_WIN32)

// The host ends the process with exit() from wherever it is, through the
// built plug-in beside the simulated sensor system, in a child process: the
// process must end promptly with the host's status.
enum class ExitFrom { kWriteFrame, kLogOnTheAcquisitionThread, kNotifyStatusChanged, kMainWhileStreaming };

struct ExitCase {
  const char* name;
  ExitFrom from;
  int status;
};

// A leak is no finding in a process that exits from a callback: the
// plug-in's state is left to the process's end on purpose.
extern "C" void __lsan_disable() __attribute__((weak));

[[noreturn]] void ExitChild(int status) {
  if (__lsan_disable != nullptr) __lsan_disable();
  std::exit(status);
}

[[noreturn]] void RunChild(const ExitCase& c) {
  kavrensim_setPreset("small");
  kavrensim_setFault(c.from == ExitFrom::kLogOnTheAcquisitionThread ? "novalues:5" : "none");
  // Never destroyed: the host's objects outlive the exit handlers here, so
  // that the test sees what the plug-in does, not a host torn down under it.
  fakes::Host& host = *new fakes::Host();
  LoadedPlugin plugin(KAVREN_PLUGIN_PATH);
  if (!plugin.Complete()) std::_Exit(90);
  std::atomic<bool> armed{false};
  host.services.onLog = [&](const char* text, int32_t) {
    if (c.from == ExitFrom::kLogOnTheAcquisitionThread && std::strstr(text, "brought none") != nullptr)
      ExitChild(c.status);
  };
  host.BringUp(plugin);
  host.AttachAll();
  if (host.contexts.empty()) std::_Exit(91);
  host.Context(0).onNotify = [&] {
    if (c.from == ExitFrom::kNotifyStatusChanged && armed.load()) ExitChild(c.status);
  };
  host.Context(0).onWriteBegins = [&](const fakes::WrittenFrame&) {
    if (c.from == ExitFrom::kWriteFrame) ExitChild(c.status);
  };
  armed.store(true);
  fakes::SessionDeclaration session;
  host.Device(0).DeclareSession(1, &session);
  host.Context(0).WaitForFrames(3, 10000);
  if (c.from == ExitFrom::kMainWhileStreaming) ExitChild(c.status);
  std::this_thread::sleep_for(10s);
  std::_Exit(92);  // the callback never came
}

class ExitInsideACallback : public ::testing::TestWithParam<ExitCase> {};

// The child is this program again, running only this case: a fresh process
// with one thread, whose sanitizers are told that threads left running at
// an exit from a callback are intended (the process ends around them).
constexpr const char* kChildVariable = "KAVREN_HOSTILE_EXIT_CHILD";

[[noreturn]] void StartChild(const ExitCase& c) {
  const std::string filter = std::string("--gtest_filter=Exits/ExitInsideACallback.*/") + c.name;
  const char* tsan = std::getenv("TSAN_OPTIONS");
  const std::string tsanOptions = std::string(tsan != nullptr ? tsan : "") + ":report_thread_leaks=0";
  ::setenv("TSAN_OPTIONS", tsanOptions.c_str(), 1);
  ::setenv(kChildVariable, "1", 1);
  char self[] = "/proc/self/exe";
  char* const arguments[] = {self, const_cast<char*>(filter.c_str()), nullptr};
  ::execv(self, arguments);
  std::_Exit(93);
}

TEST_P(ExitInsideACallback, EndsTheProcessPromptlyWithTheHostsStatus) {
  const ExitCase c = GetParam();
  if (std::getenv(kChildVariable) != nullptr) RunChild(c);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) StartChild(c);
  int status = 0;
  pid_t ended = 0;
  Eventually([&] { return (ended = ::waitpid(child, &status, WNOHANG)) != 0; }, kStepLimit);
  if (ended == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the process hung at exit";
  }
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Exits, ExitInsideACallback,
    ::testing::Values(ExitCase{"from_WriteFrame", ExitFrom::kWriteFrame, 7},
                      ExitCase{"from_Log_on_the_acquisition_thread", ExitFrom::kLogOnTheAcquisitionThread, 8},
                      ExitCase{"from_NotifyStatusChanged", ExitFrom::kNotifyStatusChanged, 9},
                      ExitCase{"from_the_main_thread_while_streaming", ExitFrom::kMainWhileStreaming, 10}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

#endif

}  // namespace
