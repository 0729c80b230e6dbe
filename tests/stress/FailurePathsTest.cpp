// Failure paths that must never hang or kill the host: allocations that fail
// on the plug-in's threads, a WriteFrame that throws, Shutdown called from a
// callback on the plug-in's own threads, a WriteFrame that uses a lot of
// stack or takes a long time, and a host Log that is not thread-safe.
//
// The program replaces the global operator new (tests/support/AllocationFaults);
// every step runs under the hang watchdog, which fails the run with every
// thread's stack rather than waiting for CTest's timeout.
#include <atomic>
#include <chrono>
#include <new>
#include <thread>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/HostLog.h"
#include "host/PluginThread.h"
#include "plugin/PluginState.h"
#include "tests/stress/HangWatchdog.h"
#include "tests/stress/PluginUnderTest.h"
#include "tests/support/AllocationFaults.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeHost.h"
#include "tests/support/LoadedPlugin.h"
#include "tests/support/ManualClock.h"
#include "tests/support/Scenarios.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

using testing_support::Eventually;

class Streaming : public PluginUnderTest {
 protected:
  void TearDown() override {
    // Allocations a test left failing must not fail the last Shutdown.
    allocation_faults::Disarm();
    PluginUnderTest::TearDown();
  }
  size_t CallsAfter(const std::string& call) {
    const auto calls = interop.Log().Calls();
    const auto at = std::find(calls.begin(), calls.end(), call);
    return at == calls.end() ? 0 : static_cast<size_t>(calls.end() - at - 1);
  }
};

// An oversized frame and the frames around it while one allocation on the
// acquisition thread fails: whichever it is (the grown buffer, or anything
// after it), the frame is at worst dropped and logged, the slot is free
// again, the frames after it arrive, and Shutdown returns.
TEST(AllocationFailures, AFailedAllocationOnTheAcquisitionThreadNeverHoldsBackTheNextFrame) {
  HangWatchdog watchdog;
  for (int64_t failing = 0; failing < 8; ++failing) {
    SCOPED_TRACE("allocation " + std::to_string(failing) + " after the oversized frame fails");
    WatchedStep step(watchdog, "allocation " + std::to_string(failing) + " fails", kStepLimit);
    FakeInterop interop;
    scenarios::ThreeDevices(interop);
    std::atomic<std::thread::id> acquisitionThread{};
    interop.BeforeEachCall([&](const char* call) {
      if (std::string(call) == "poll") acquisitionThread.store(std::this_thread::get_id());
    });
    fakes::Host host;
    ManualClock clock;  // the machine's speed shows in no count against real time
    PluginState state(interop, clock);
    host.BringUp(state);
    host.AttachAll();
    ASSERT_TRUE(interop.WaitForPolls(2));
    allocation_faults::FailOn(acquisitionThread.load(), failing, 1);
    interop.QueueFrame(scenarios::NumberedFrame({54 * 40, 8, 14}));  // 40 times its buffer
    for (int f = 1; f <= 3; ++f) interop.QueueFrame(scenarios::NumberedFrame(kThreeDeviceCounts, 100000u * f));
    for (size_t d = 1; d < 3; ++d) EXPECT_TRUE(host.Context(d).WaitForFrames(4)) << "device " << d;
    EXPECT_TRUE(host.Context(0).WaitForFrames(3)) << "the frames after the oversized one";
    allocation_faults::Disarm();
    state.Shutdown();
    const auto frames = host.Context(0).Frames();
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames.back().values.front(), 300000u) << "the last frame arrives whole and in order";
    // The fake interop library may be the one that runs out (a poll then
    // fails, and is logged); nothing of the plug-in's fails.
    for (const auto& line : host.services.Lines()) {
      if (line.level != 3) continue;
      const bool expected = line.text.find("exceeded its buffer") != std::string::npos ||
                            line.text.find("frames dropped") != std::string::npos ||
                            line.text.find("no memory for a frame") != std::string::npos ||
                            line.text == "Kavren: an acquisition cycle failed: std::bad_alloc";
      EXPECT_TRUE(expected) << line.text;
    }
  }
}

// A declaration with no memory for its new buffer keeps the old one, says
// so once, and still declares (frames that outgrow the old buffer grow it).
TEST(AllocationFailures, ADeclarationWithoutMemoryForItsBufferKeepsThePreviousOne) {
  fakes::HostServices host;
  host.onLogEnter = [] { allocation_faults::FailOnThisThread(false); };  // the fake's own line has memory
  vDevice device(&host, 100.0, 1, 4, 0, {}, 0, "D");
  const boost::shared_ptr<FrameBuffer> before = boost::atomic_load(&device.buffer);
  device.valueCount.store(64);  // as a larger frame leaves it
  for (int i = 0; i < 2; ++i) {
    allocation_faults::FailOnThisThread(true);
    device.DeclareSession(1, nullptr);
    allocation_faults::FailOnThisThread(false);
  }
  EXPECT_EQ(boost::atomic_load(&device.buffer), before);
  EXPECT_EQ(
      host.CountContaining("Kavren: device D: no memory for a new buffer of 64 values; keeping the previous one", 3),
      1u);
  EXPECT_EQ(host.Lines().size(), 1u);
  EXPECT_TRUE(device.reconfigureRequested.load()) << "the declaration went on";
}

// The host's WriteFrame throws std::bad_alloc while nothing more can be
// allocated on its thread: the report of it must not need memory either.
TEST_F(Streaming, AWriteFrameThatThrowsOutOfMemoryIsReportedWithoutMemory) {
  std::atomic<int> thrown{0};
  host.Context(1).onWriteBegins = [&](const fakes::WrittenFrame&) {
    if (thrown.fetch_add(1) != 0) return;
    allocation_faults::FailOnThisThread(true);
    throw std::bad_alloc();
  };
  // Whatever the plug-in does before it reaches the host's Log runs without
  // memory; the fake host then records the line with memory of its own.
  host.services.onLogEnter = [] { allocation_faults::FailOnThisThread(false); };
  for (int f = 0; f < 3; ++f) interop.QueueFrame(scenarios::NumberedFrame(kThreeDeviceCounts, 100000u * f));
  ASSERT_TRUE(host.Context(2).WaitForFrames(3));
  ASSERT_TRUE(host.Context(1).WaitForFrames(2));
  // The delivery thread ends with its thread-local failure still set; later
  // deliveries run on threads of their own.
  EXPECT_EQ(host.services.CountContaining("device Dev-B: the host's WriteFrame threw", 3), 1u);
  const auto frames = host.Context(1).Frames();
  EXPECT_EQ(frames[0].firstSample, 2) << "the frame whose write threw counts as delivered";
}

TEST_F(Streaming, DestroyingTheStateWhileNothingCanBeAllocatedNeitherThrowsNorHangs) {
  for (int f = 0; f < 3; ++f) interop.QueueFrame(scenarios::NumberedFrame(kThreeDeviceCounts, 100000u * f));
  ASSERT_TRUE(host.Context(0).WaitForFrames(1));
  {
    WatchedStep step(watchdog, "destroying the state", kStepLimit);
    allocation_faults::EverywhereScope nothing;
    state.reset();
  }
  EXPECT_TRUE(AllReleased());
  state = NewState();  // for TearDown
}

// Shutdown from NotifyStatusChanged on the acquisition thread, while it
// configures the hardware: it does all its work and returns; the thread
// calls neither the host nor the library again, the devices go once it is
// done with them, and a new cycle works.
TEST_F(Streaming, ShutdownFromAStatusChangeDuringTheConfigurationStopsEverythingAndReturns) {
  std::atomic<bool> armed{false};
  std::atomic<bool> returned{false};
  host.Context(0).onNotify = [&] {
    if (!armed.exchange(false)) return;
    state->Shutdown();
    returned.store(true);
  };
  armed.store(true);
  Declare(0);
  {
    WatchedStep step(watchdog, "Shutdown from NotifyStatusChanged", kStepLimit);
    ASSERT_TRUE(Eventually([&] { return returned.load(); }));
    ASSERT_TRUE(Eventually([&] { return AllReleased(); })) << "the devices are released once the thread is done";
  }
  std::this_thread::sleep_for(50ms);
  const auto calls = interop.Log().Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_THAT(std::vector<std::string>(calls.end() - 2, calls.end()), ElementsAre("stop", "close"));
  EXPECT_EQ(host.Context(1).notifications.load(), 1) << "Attach only: the host heard nothing after Shutdown";
  EXPECT_EQ(host.Context(2).notifications.load(), 1);
  EXPECT_FALSE(state->AcquisitionRunning());

  // A new cycle: definitions start acquisition again, and frames flow.
  fakes::Host again;
  again.BringUp(*state);
  again.AttachAll();
  EXPECT_TRUE(state->AcquisitionRunning());
  interop.QueueFrame(scenarios::NumberedFrame(kThreeDeviceCounts));
  EXPECT_TRUE(again.Context(2).WaitForFrames(1));
  state->Shutdown();
}

// Shutdown from inside WriteFrame on a delivery thread: no deadlock, every
// other thread joined, the library stopped and closed, and the device whose
// write ran it released once that write is done.
TEST_F(Streaming, ShutdownFromInsideAWriteStopsEverythingAndReturns) {
  std::atomic<bool> returned{false};
  std::atomic<bool> shutDown{false};
  for (auto& context : host.contexts) context->shutDown = &shutDown;
  host.Context(1).onWriteBegins = [&](const fakes::WrittenFrame& frame) {
    if (frame.firstSample != 2) return;  // its second frame
    state->Shutdown();
    shutDown.store(true);
    returned.store(true);
  };
  for (int f = 0; f < 6; ++f) interop.QueueFrame(scenarios::NumberedFrame(kThreeDeviceCounts, 100000u * f));
  {
    WatchedStep step(watchdog, "Shutdown from WriteFrame", kStepLimit);
    ASSERT_TRUE(Eventually([&] { return returned.load(); }));
    ASSERT_TRUE(Eventually([&] { return AllReleased(); }));
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(CallsAfter("close"), 0u) << "an interop call came after Shutdown closed the library";
  for (const auto& context : host.contexts) EXPECT_EQ(context->writesAfterShutdown.load(), 0);
  EXPECT_EQ(host.Context(1).FramesWritten(), 2);
  EXPECT_FALSE(state->AcquisitionRunning());

  fakes::Host again;
  again.BringUp(*state);
  again.AttachAll();
  interop.QueueFrame(scenarios::NumberedFrame(kThreeDeviceCounts));
  EXPECT_TRUE(again.Context(1).WaitForFrames(1)) << "a new cycle streams";
  state->Shutdown();
}

// Shutdown from ReadParameter while the acquisition thread reads the
// trigger settings: the configuration goes no further (no other setting
// read, no configure, no start, nobody notified) and Shutdown returns.
TEST_F(Streaming, ShutdownFromInsideReadParameterEndsTheConfigurationThere) {
  std::atomic<bool> armed{false};
  std::atomic<bool> returned{false};
  std::vector<std::string> reads;  // written on the acquisition thread, read once it is joined
  host.Context(0).onReadParameter = [&](const char* name) {
    reads.push_back(name);
    if (!armed.exchange(false)) return;
    state->Shutdown();
    returned.store(true);
  };
  const int notified = host.Context(0).notifications.load();
  interop.Log().Clear();
  armed.store(true);
  Declare(0);
  {
    WatchedStep step(watchdog, "Shutdown from ReadParameter", kStepLimit);
    ASSERT_TRUE(Eventually([&] { return returned.load(); }));
    ASSERT_TRUE(Eventually([&] { return AllReleased(); })) << "the devices are released once the thread is done";
    state->Shutdown();  // joins the thread that ran the first one
  }
  EXPECT_THAT(reads, ElementsAre("StartTrigger"));
  const auto calls = interop.Log().Calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& c) { return c.rfind("configure", 0) == 0 || c == "start"; }),
            0)
      << "the hardware was configured after Shutdown";
  EXPECT_EQ(host.Context(0).notifications.load(), notified) << "no device was reported ready after Shutdown";
  EXPECT_EQ(CallsAfter("close"), 2u) << "the second Shutdown's stop and close, nothing else";
}

// Shutdown from a callback on the acquisition thread waits for every
// delivery in flight, also when the device list changed after the thread's
// cycle began (a device accepted meanwhile), so that the cycle's own
// snapshot, not the list, keeps the device with the held write alive.
TEST_F(Streaming, ShutdownFromTheAcquisitionThreadWaitsForAWriteAfterTheListChanged) {
  // A host that accepted only Dev-A and Dev-C at first.
  state->Shutdown();
  watched.clear();
  fakes::Host later;
  later.instantiator.refuse = {1};
  later.BringUp(*state);
  later.AttachAll();
  ASSERT_EQ(later.contexts.size(), 2u);
  for (const auto& device : *state->Devices()) watched.push_back(device);

  later.Context(1).Close();  // Dev-C's write is held
  interop.QueueFrame(scenarios::NumberedFrame(kThreeDeviceCounts));
  ASSERT_TRUE(later.Context(1).WaitUntilInWrite());
  std::atomic<bool> armed{true};
  std::atomic<bool> inNotify{false};
  std::atomic<bool> listChanged{false};
  std::atomic<bool> returned{false};
  std::atomic<int64_t> writtenWhenReturned{-1};
  later.Context(0).onNotify = [&] {
    if (!armed.exchange(false)) return;
    inNotify.store(true);
    Eventually([&] { return listChanged.load(); });
    state->Shutdown();
    writtenWhenReturned.store(later.Context(1).FramesWritten());
    returned.store(true);
  };
  fakes::SessionDeclaration session;
  later.Device(0).DeclareSession(1, &session);  // the acquisition thread reconfigures, then notifies
  ASSERT_TRUE(Eventually([&] { return inNotify.load(); }));
  state->OnManualDeviceInstantiation(nullptr, 0, nullptr);  // Dev-B now
  ASSERT_EQ(state->Devices()->size(), 3u);
  listChanged.store(true);
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(returned.load()) << "Shutdown returned while a write was still under way";
  later.Context(1).Open();
  {
    WatchedStep step(watchdog, "Shutdown from NotifyStatusChanged after the held write", kStepLimit);
    ASSERT_TRUE(Eventually([&] { return returned.load(); }));
    state->Shutdown();
  }
  EXPECT_EQ(writtenWhenReturned.load(), 1) << "the held write had ended when Shutdown returned";
}

// The host runs its own WriteFrame on our delivery thread and may use the
// stack its platform gives any thread: at least 1 MiB.
TEST_F(Streaming, AWriteFrameMayUseMostOfAMebibyteOfStack) {
  [[maybe_unused]] static volatile uint32_t sink = 0;
  host.Context(0).onWriteBegins = [](const fakes::WrittenFrame&) {
    struct Deep {
      // 64 KiB a level, touched throughout, and used after the call below,
      // so that no level can be folded away.
      static uint32_t Use(int levels) {
        volatile unsigned char block[64 * 1024];
        for (size_t i = 0; i < sizeof block; i += 512) block[i] = static_cast<unsigned char>(levels);
        const uint32_t below = levels == 0 ? 0u : Use(levels - 1);
        return below + block[512];
      }
    };
    sink = Deep::Use(14);  // 15 levels: 960 KiB
  };
  interop.QueueFrame(scenarios::NumberedFrame(kThreeDeviceCounts));
  EXPECT_TRUE(host.Context(0).WaitForFrames(1)) << "the write returned";
}

// Once Shutdown has begun, nothing more is handed over: with the first
// device's write held up, the frame after it reaches no device, and
// Shutdown waits for that one write alone.
TEST_F(Streaming, ShutdownWaitsForAtMostOneWritePerDevice) {
  host.Context(0).Close();
  interop.QueueFrame(scenarios::NumberedFrame(kThreeDeviceCounts));
  ASSERT_TRUE(host.Context(0).WaitUntilInWrite());
  ASSERT_TRUE(host.Context(1).WaitForFrames(1));
  ASSERT_TRUE(host.Context(2).WaitForFrames(1));
  // The next frame: the acquisition thread waits for the first device's slot.
  interop.QueueFrame(scenarios::NumberedFrame(kThreeDeviceCounts, 100000u));
  ASSERT_TRUE(Eventually([&] { return interop.FramesHandedOut() == 2; }));
  std::this_thread::sleep_for(30ms);
  std::atomic<bool> returned{false};
  std::thread shutdown([&] {
    state->Shutdown();
    returned.store(true);
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned.load()) << "Shutdown waits for the write under way";
  host.Context(0).Open();
  {
    WatchedStep step(watchdog, "Shutdown after the held write", kStepLimit);
    shutdown.join();
  }
  for (size_t d = 0; d < 3; ++d) EXPECT_EQ(host.Context(d).FramesWritten(), 1) << "device " << d;
}

// A host whose Log is not thread-safe: our threads enter it one at a time,
// here four deliveries that each report a failing write at once.
TEST(HostLog, ThePluginsThreadsEnterTheHostsLogOneAtATime) {
  FakeInterop interop;
  interop.SetEntries("a+1|b+1|c+1|d+1|", {1000, 1000, 1000, 1000});
  for (const char* entry : {"a+1", "b+1", "c+1", "d+1"}) interop.Answer(entry, 3, std::string("Dev-") + entry[0]);
  fakes::Host host;
  host.services.onLog = [](const char*, int32_t) { std::this_thread::sleep_for(20ms); };
  PluginState state(interop);
  host.BringUp(state);
  host.AttachAll();
  ASSERT_EQ(host.contexts.size(), 4u);
  for (auto& context : host.contexts) {
    context->onWriteBegins = [](const fakes::WrittenFrame&) { throw std::runtime_error("write refused"); };
  }
  interop.QueueFrame(scenarios::NumberedFrame({14, 14, 14, 14}));
  ASSERT_TRUE(Eventually([&] { return host.services.CountContaining("WriteFrame threw", 3) == 4; }));
  state.Shutdown();
  EXPECT_EQ(host.services.MostAtOnceInLog(), 1);
}

// A host whose Log calls back into code of ours that logs: the nested line
// is dropped and counted, the outer one arrives, nothing deadlocks, and the
// next line goes through. A Log that throws costs its line alone.
TEST(HostLog, ALineLoggedFromInsideTheHostsLogIsDroppedNotDeadlocked) {
  HangWatchdog watchdog;
  WatchedStep step(watchdog, "a Log that logs", kStepLimit);
  fakes::HostServices host;
  std::atomic<bool> nest{true};
  host.onLog = [&](const char*, int32_t) {
    if (nest.exchange(false)) HostLog::Format(&host, HostLog::kError, "nested %d", 1);
  };
  const int64_t droppedBefore = HostLog::DroppedLines();
  HostLog::Write(&host, "outer", HostLog::kError);
  EXPECT_EQ(HostLog::DroppedLines(), droppedBefore + 1);
  HostLog::Format(&host, HostLog::kInfo, "after %s", "it");
  ASSERT_EQ(host.Lines().size(), 2u);
  EXPECT_EQ(host.Lines()[0].text, "outer");
  EXPECT_EQ(host.Lines()[1].text, "after it");
  EXPECT_EQ(host.Lines()[1].level, HostLog::kInfo);

  // From a device operation: DeclareSession's fault line, whose Log declares again.
  vDevice device(&host, 0.0, 1, 1, 0, {}, 0, "Zero");
  fakes::SessionDeclaration session;
  std::atomic<bool> declareAgain{true};
  host.onLog = [&](const char*, int32_t) {
    if (declareAgain.exchange(false)) {
      vDevice other(&host, 0.0, 1, 1, 0, {}, 0, "Other");
      other.DeclareSession(2, &session);
    }
  };
  device.DeclareSession(1, &session);
  EXPECT_EQ(host.CountContaining("device Zero: no sample period", 3), 1u);
  EXPECT_EQ(host.CountContaining("device Other", 3), 0u);
  EXPECT_EQ(HostLog::DroppedLines(), droppedBefore + 2);

  host.onLog = nullptr;
  host.onLogEnter = [] { throw std::runtime_error("the log is full"); };
  HostLog::Write(&host, "lost", HostLog::kError);
  EXPECT_EQ(HostLog::DroppedLines(), droppedBefore + 3);
  host.onLogEnter = nullptr;
  HostLog::Write(&host, "kept", HostLog::kError);
  EXPECT_TRUE(host.Logged("kept", HostLog::kError));
  EXPECT_EQ(HostLog::DroppedLines(), droppedBefore + 3);
}

// The state is built on the host's first call, not while the library loads:
// loading with no memory to spare neither throws nor ends the process, and
// the first call once memory is back builds it.
TEST(Loading, NoMemoryWhileTheLibraryLoadsCostsNothingLater) {
  const std::string path = KAVREN_PLUGIN_PATH;
  hostsim::LoadedLibrary library;
  int32_t version = 0;
  {
    allocation_faults::FailOnThisThread(true);
    library = hostsim::LoadedLibrary::Open(path);
    auto hostApiVersion = reinterpret_cast<void (*)(int32_t, int32_t)>(library.Symbol("HostAPIVersion"));
    auto pluginApiVersion = reinterpret_cast<int32_t (*)()>(library.Symbol("PluginAPIVersion"));
    if (hostApiVersion != nullptr && pluginApiVersion != nullptr) {
      hostApiVersion(1, 2);
      version = pluginApiVersion();
    }
    allocation_faults::FailOnThisThread(false);
  }
  ASSERT_TRUE(library.IsOpen());
  EXPECT_EQ(version, 1) << "without a state the answer is the initial one";
  library.Close();
  ASSERT_FALSE(hostsim::IsLibraryLoaded(path));

  LoadedPlugin plugin(path);
  ASSERT_TRUE(plugin.Complete()) << plugin.Error();
  fakes::HostServices services;
  EXPECT_TRUE(plugin.Initialise(&services));
  plugin.HostAPIVersion(1, 2);
  EXPECT_EQ(plugin.PluginAPIVersion(), 2) << "the first call once memory is back builds the state";
  plugin.Shutdown();
  EXPECT_TRUE(plugin.Unload());
}

}  // namespace
