#include "device/vDevice.h"

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

#include <boost/optional.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/Eventually.h"
#include "tests/support/FakeHost.h"
#include "tests/support/Gate.h"
#include "tests/support/ManualClock.h"

namespace {

using ::testing::ElementsAre;

struct Status {
  int32_t status;
  bool declareRequested;
  bool operator==(const Status& o) const { return status == o.status && declareRequested == o.declareRequested; }
};
std::ostream& operator<<(std::ostream& os, const Status& s) {
  return os << "(" << s.status << ", " << s.declareRequested << ")";
}

class DeviceTest : public ::testing::Test {
 protected:
  Status Query() {
    Status s{-1, false};
    device->QueryStatus(&s.status, &s.declareRequested);
    return s;
  }
  boost::shared_ptr<FrameBuffer> Buffer() { return boost::atomic_load(&device->buffer); }

  fakes::ResultPool pool;
  fakes::HostServices host;
  fakes::DeviceContext context{pool};
  fakes::SessionDeclaration session;
  std::unique_ptr<vDevice> device =
      std::make_unique<vDevice>(&host, 40.0, 20, 80, 2, std::vector<int32_t>{0, 1}, 0, "EMG");
};

TEST_F(DeviceTest, QueryStatusFollowsTheSessionCycle) {
  EXPECT_EQ(Query(), (Status{0, false}));
  device->Attach(&context);
  EXPECT_EQ(context.notifications.load(), 1);
  EXPECT_EQ(Query(), (Status{0, true}));
  device->DeclareSession(7, &session);
  EXPECT_EQ(Query(), (Status{0, false}));
  EXPECT_TRUE(device->reconfigureRequested.load());
  device->BeginConfiguration();  // what Configure does once the hardware runs
  device->ConfigurationDone();
  EXPECT_EQ(Query(), (Status{1, false}));
  device->DeclareSession(8, &session);
  EXPECT_EQ(Query(), (Status{0, false}));
}

TEST_F(DeviceTest, ProcessCommandsRaisesTheRequestOnlyForAChangedFirstEntryOfZero) {
  struct Case {
    const char* what;
    uint32_t commandCount;
    std::vector<int64_t> entries;
    int32_t changed;
    bool raises;
  };
  const Case cases[] = {
      {"no change flag", 2, {0, 0}, 0, false}, {"first entry 5", 1, {5}, 1, false},
      {"first entry 0", 2, {0, 9}, 1, true},   {"later entries are not looked at", 2, {3, 0}, 1, false},
      {"no entries at all", 0, {}, 1, false},
  };
  for (const auto& c : cases) {
    fakes::DeviceContext ctx(pool);
    ctx.commandCount = c.commandCount;
    ctx.commands = c.entries;
    ctx.commandsChanged = c.changed;
    vDevice d(&host, 100.0, 1, 1, 0, {}, 0, "D");
    d.Attach(&ctx);
    d.DeclareSession(1, &session);  // lowers the request raised by Attach
    const int notificationsBefore = ctx.notifications.load();
    d.ProcessCommands();
    bool requested = false;
    int32_t status = 0;
    d.QueryStatus(&status, &requested);
    EXPECT_EQ(requested, c.raises) << c.what;
    EXPECT_EQ(ctx.notifications.load() - notificationsBefore, c.raises ? 1 : 0) << c.what;
  }
}

TEST_F(DeviceTest, ProcessCommandsReleasesItsResultAndKeepsTheCursor) {
  context.commandCount = 1;
  context.failCommands = true;
  device->Attach(&context);
  device->ProcessCommands();
  device->ProcessCommands();
  EXPECT_EQ(device->commandCursor.load(), 2);  // the host advanced it twice
  EXPECT_TRUE(pool.AllReleasedOnce());
  EXPECT_EQ(pool.Made(), 2);
}

// A context whose first ReadCommands runs `duringTheFirstRead` before it
// reads: a gate another host thread waits at, or the host's own calls back
// into the device.
class FirstReadHeld : public fakes::DeviceContext {
 public:
  using fakes::DeviceContext::DeviceContext;
  void ReadCommands(MocapDigitalDevice::IHostResult** r, int32_t* cursor, int64_t* entries, int32_t* changed) override {
    if (first.exchange(false) && duringTheFirstRead) duringTheFirstRead();
    fakes::DeviceContext::ReadCommands(r, cursor, entries, changed);
  }
  std::function<void()> duringTheFirstRead;  // set before the first read

 private:
  std::atomic<bool> first{true};  // atomic: read by every host thread that reads commands
};

// Host threads may read commands at once, and the host may call back into
// the device from inside its ReadCommands: a read that ends after later
// ones leaves the cursor where the furthest read left it.
TEST(ProcessCommands, TheCursorOnlyMovesForward) {
  struct Case {
    const char* what;
    bool fromInsideTheRead;  // else on another host thread while the first read is held
    int readsMeanwhile;
    int32_t cursorAfter;
  };
  const Case cases[] = {
      {"another host thread reads once meanwhile", false, 1, 1},
      {"another host thread reads twice meanwhile", false, 2, 2},
      {"another host thread reads three times meanwhile", false, 3, 3},
      {"the host reads twice from inside the read", true, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // What a thread that never comes back still holds.
    struct Scene {
      fakes::ResultPool pool;
      fakes::HostServices services;
      FirstReadHeld context{pool};
      vDevice device{&services, 40.0, 20, 80, 1, std::vector<int32_t>{0}, 0, "D"};
      testing_support::Gate held;
      std::atomic<bool> firstReturned{false};
    };
    const auto scene = std::make_shared<Scene>();
    Scene& s = *scene;
    s.context.commandCount = 1;
    s.device.Attach(&s.context);
    if (c.fromInsideTheRead) {
      s.context.duringTheFirstRead = [&s, n = c.readsMeanwhile] {
        for (int i = 0; i < n; ++i) s.device.ProcessCommands();
      };
    } else {
      s.context.duringTheFirstRead = [&s] { s.held.Wait(); };
    }
    std::thread first([scene] {
      scene->device.ProcessCommands();
      scene->firstReturned.store(true);
    });
    if (!c.fromInsideTheRead) {
      ASSERT_TRUE(testing_support::Eventually([&] { return s.held.Arrived(); }));
      for (int i = 0; i < c.readsMeanwhile; ++i) s.device.ProcessCommands();
      s.held.Open();
    }
    if (!testing_support::Eventually([&] { return s.firstReturned.load(); })) {
      first.detach();  // it holds the scene for good
      FAIL() << "ProcessCommands waited for itself across the host's ReadCommands";
    }
    first.join();
    EXPECT_EQ(s.device.commandCursor.load(), c.cursorAfter);
    EXPECT_TRUE(s.pool.AllReleasedOnce());
  }
}

// What a declaration tells the host, and that every result the host hands
// back is released once, whatever the host refuses.
TEST_F(DeviceTest, DeclareSessionDeclaresThePeriodTheCountAndTheTriggerTheHostAsksFor) {
  struct Case {
    const char* what;
    uint32_t commandCount;               // 0: the host has no commands, so no trigger is read
    boost::optional<bool> startTrigger;  // none: reading it fails
    bool hostRefuses;                    // every declaration call hands back a result
    int32_t lastFrameValues;             // 0: none came yet
    std::vector<std::string> calls;
    int resultsMade;
    int parameterReads;
    int32_t bufferCapacity;
  };
  const Case cases[] = {
      {"no commands", 0, true, false, 0, {"period:3", "valuecount:80", "flag:0"}, 0, 0, 80},
      {"trigger not asked for", 1, false, false, 0, {"period:3", "valuecount:80", "flag:0"}, 0, 1, 80},
      {"trigger asked for",
       1,
       true,
       false,
       0,
       {"period:3", "valuecount:80", "flag:0", "trigger:Start|1|77|0|0|1"},
       0,
       1,
       80},
      {"the count of the last frame", 0, false, false, 12, {"period:3", "valuecount:12", "flag:0"}, 0, 0, 12},
      {"a refused period and count, a failed read",
       1,
       boost::none,
       true,
       0,
       {"period:3", "valuecount:80", "flag:0"},
       3,
       1,
       80},
      {"a refused trigger",
       1,
       true,
       true,
       0,
       {"period:3", "valuecount:80", "flag:0", "trigger:Start|1|77|0|0|1"},
       3,
       1,
       80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakes::ResultPool results;
    fakes::HostServices services;
    services.tickRate = 100;
    services.startValue = 77;
    fakes::DeviceContext ctx(results);
    ctx.commandCount = c.commandCount;
    if (c.startTrigger) {
      ctx.parameters["StartTrigger"] = *c.startTrigger;
    } else {
      ctx.failingParameters.insert("StartTrigger");
    }
    fakes::SessionDeclaration declaration(c.hostRefuses ? &results : nullptr);
    vDevice d(&services, 40.0, 20, 80, 2, {0, 1}, 0, "EMG");
    d.Attach(&ctx);
    if (c.lastFrameValues > 0) d.valueCount.store(c.lastFrameValues);  // as the acquisition thread leaves it
    const boost::shared_ptr<FrameBuffer> before = boost::atomic_load(&d.buffer);
    d.DeclareSession(42, &declaration);
    EXPECT_THAT(declaration.calls, ::testing::ElementsAreArray(c.calls));
    EXPECT_EQ(results.Made(), c.resultsMade);
    EXPECT_TRUE(results.AllReleasedOnce());
    EXPECT_EQ(ctx.readCount, c.parameterReads);
    EXPECT_EQ(services.startValueCalls.load(), 1);
    EXPECT_EQ(d.sessionId.load(), 42);
    const boost::shared_ptr<FrameBuffer> after = boost::atomic_load(&d.buffer);
    EXPECT_NE(after, before);
    EXPECT_EQ(after->Capacity(), c.bufferCapacity);
    EXPECT_TRUE(d.reconfigureRequested.load());
  }
}

// A host call that throws inside an operation ends that operation with one
// level-3 line, whatever was thrown, and the host never sees the exception.
TEST_F(DeviceTest, AnExceptionInsideAnOperationBecomesOneLine) {
  const struct {
    std::function<void()> thrower;
    const char* line;
  } cases[] = {
      {[] { throw std::runtime_error("no status today"); }, "Kavren: device D: Attach failed: no status today"},
      {[] { throw 42; }, "Kavren: device D: Attach failed: unknown error"},
  };
  for (const auto& c : cases) {
    fakes::HostServices services;
    fakes::DeviceContext ctx(pool);
    ctx.onNotify = c.thrower;
    vDevice d(&services, 100.0, 1, 1, 0, {}, 0, "D");
    EXPECT_NO_THROW(d.Attach(&ctx));
    ASSERT_EQ(services.Lines().size(), 1u) << c.line;
    EXPECT_EQ(services.Lines()[0].text, c.line);
    EXPECT_EQ(services.Lines()[0].level, 3);
  }
}

// A read of the start trigger that throws counts as off: the declaration
// goes on without a trigger, and the device's line says so, once.
TEST_F(DeviceTest, AThrowingReadOfTheStartTriggerDeclaresNoTriggerAndSaysSo) {
  fakes::ResultPool results;
  fakes::HostServices services;
  services.tickRate = 100;
  fakes::DeviceContext ctx(results);
  ctx.commandCount = 1;
  ctx.parameters["StartTrigger"] = true;
  int reads = 0;
  ctx.onReadParameter = [&reads](const char*) {
    ++reads;
    throw std::runtime_error("no setting today");
  };
  fakes::SessionDeclaration declaration(nullptr);
  vDevice d(&services, 40.0, 20, 80, 2, {0, 1}, 0, "EMG");
  d.Attach(&ctx);
  d.DeclareSession(1, &declaration);
  d.DeclareSession(2, &declaration);
  for (const std::string& call : declaration.calls) EXPECT_EQ(call.find("trigger:"), std::string::npos) << call;
  EXPECT_EQ(reads, 2);
  const auto lines = services.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text,
            "Kavren: device EMG: the host's ReadParameter of StartTrigger threw (no setting today); the setting "
            "counts as off, and the host gets no start trigger");
  EXPECT_EQ(lines[0].level, 3);
}

TEST_F(DeviceTest, AnUnusableSamplePeriodIsLoggedOnceAndDeclaredAsZero) {
  vDevice d(&host, 0.0, 1, 1, 0, {}, 0, "Zero");
  d.DeclareSession(1, &session);
  d.DeclareSession(2, &session);
  EXPECT_EQ(session.calls[0], "period:0");
  EXPECT_EQ(host.CountContaining("device Zero: no sample period", 3), 1u);
}

TEST_F(DeviceTest, OperationsBeforeAttachDoNoHarm) {
  device->ProcessCommands();
  device->DeclareSession(1, &session);
  device->DeclareSession(1, nullptr);
  device->QueryStatus(nullptr, nullptr);
  device->OpenSession();
  device->SoftwareStart();
  device->CloseSession();
  EXPECT_TRUE(host.Lines().empty());
}

// An empty device still has a buffer, which a first frame grows.
TEST_F(DeviceTest, ConstructionCoversEmptyListsAndRefusesNegativeCounts) {
  vDevice empty(&host, 100.0, 0, 0, 0, {}, 3, "Empty");
  ASSERT_TRUE(boost::atomic_load(&empty.buffer));
  EXPECT_EQ(boost::atomic_load(&empty.buffer)->Capacity(), 0);
  EXPECT_THROW(vDevice(&host, 100.0, -1, -4, 0, {}, 0, "Negative"), std::bad_alloc);
}

TEST_F(DeviceTest, DestructionMakesNoHostCall) {
  { vDevice d(&host, 100.0, 1, 1, 1, {0}, 0, "D"); }
  device.reset();
  EXPECT_TRUE(host.Lines().empty());
  EXPECT_EQ(host.startValueCalls.load(), 0);
}

// Runs one delivery the way the acquisition thread hands it over, and waits
// for it to end.
void DeliverOne(vDevice& device, int32_t samplesPerChannel, std::vector<uint32_t> values) {
  FrameHandOff::Slot slot = device.stream.handOff.Take();
  ASSERT_TRUE(slot);
  FrameHandOff::Frame& frame = slot.Fill();
  frame.samplesPerChannel = samplesPerChannel;
  frame.valueCount = static_cast<int32_t>(values.size());
  frame.buffer = FrameBuffer::Allocate(static_cast<int32_t>(values.size()));
  std::copy(values.begin(), values.end(), frame.buffer->Values());
  ASSERT_TRUE(device.stream.handOff.Deliver(std::move(slot), &DeviceStream::DeliveryMain, &device));
  device.stream.handOff.JoinDeliveries();
  EXPECT_TRUE(device.stream.handOff.SlotFree()) << "the delivery frees the slot";
}

TEST_F(DeviceTest, DeliveriesCountSamplesFromTheLastReset) {
  device->Attach(&context);
  device->DeclareSession(5, &session);
  device->OpenSession();
  DeliverOne(*device, 20, {1, 2});
  DeliverOne(*device, 20, {3, 4});
  device->SoftwareStart();
  DeliverOne(*device, 0, {});
  DeliverOne(*device, 20, {5, 6});
  context.failWrites = true;
  DeliverOne(*device, 20, {7, 8});
  DeliverOne(*device, 20, {9, 10});
  const auto frames = context.Frames();
  ASSERT_EQ(frames.size(), 6u);
  const int64_t expectedFirst[] = {0, 20, 0, 0, 20, 40};
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].firstSample, expectedFirst[i]) << "frame " << i;
    EXPECT_EQ(frames[i].sessionId, 5);
    EXPECT_THAT(frames[i].outputIndices, ElementsAre(0, 1));
  }
  EXPECT_THAT(frames[3].values, ElementsAre(5u, 6u));
  EXPECT_EQ(frames[2].valueCount, 0);
  EXPECT_TRUE(pool.AllReleasedOnce());
  EXPECT_EQ(pool.Made(), 2);
  EXPECT_EQ(device->stream.handOff.InFlight().buffer, nullptr);
}

TEST_F(DeviceTest, ARestartDuringAWriteStartsTheNextFrameAtZeroWhateverTheFrameInFlightBeganAt) {
  // The write under way keeps the index it began with and moves nothing of
  // the new count: the first frame whose write begins after the restart
  // carries 0, also when the frame in flight began at 0 itself, and also
  // when it took its index after a restart of its own (a restart between
  // two restarts is not lost).
  const struct {
    int framesBefore;
    bool openBeforeTheWrite;  // OpenSession before the frame in flight, else during its write
    int64_t inFlight, next, afterNext;
  } cases[] = {{0, false, 0, 0, 20}, {1, false, 20, 0, 20}, {2, false, 40, 0, 20}, {1, true, 0, 0, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.framesBefore) + " frames before, OpenSession " +
                 (c.openBeforeTheWrite ? "before" : "during") + " the write");
    fakes::DeviceContext ctx(pool);
    vDevice d(&host, 40.0, 20, 80, 1, {0}, 0, "D");
    d.Attach(&ctx);
    for (int i = 0; i < c.framesBefore; ++i) DeliverOne(d, 20, {1});
    if (c.openBeforeTheWrite) d.OpenSession();
    ctx.Close();
    std::thread delivery([&] { DeliverOne(d, 20, {2}); });
    ASSERT_TRUE(ctx.WaitUntilInWrite());
    if (!c.openBeforeTheWrite) d.OpenSession();
    d.SoftwareStart();
    ctx.Open();
    delivery.join();
    DeliverOne(d, 20, {3});
    DeliverOne(d, 20, {4});
    const auto frames = ctx.Frames();
    ASSERT_EQ(frames.size(), static_cast<size_t>(c.framesBefore + 3));
    const size_t i = static_cast<size_t>(c.framesBefore);
    EXPECT_EQ(frames[i].firstSample, c.inFlight);
    EXPECT_EQ(frames[i + 1].firstSample, c.next);
    EXPECT_EQ(frames[i + 2].firstSample, c.afterNext);
  }
}

// The line about a frame held back names what held it: the host's own
// WriteFrame, timed around the call, or the plug-in's delivery before it.
TEST_F(DeviceTest, AFrameHeldBackNamesWhatHeldIt) {
  struct Case {
    const char* name;
    int writeMs;
    int64_t waitedNanos;
    const char* named;
  };
  for (const Case& c : {Case{"a quick write, a long wait", 0, 2'000'000'000, "EMG: the plug-in's own delivery held"},
                        Case{"a slow write", 50, 60'000'000, "EMG: the host's WriteFrame held"}}) {
    SCOPED_TRACE(c.name);
    fakes::HostServices services;
    fakes::DeviceContext writer{pool};
    ManualClock clock;
    writer.onWriteBegins = [&](const fakes::WrittenFrame&) { clock.Advance(std::chrono::milliseconds(c.writeMs)); };
    vDevice timed(&services, 1000.0, 10, 20, 2, std::vector<int32_t>{0, 1}, 0, "EMG", clock);  // 10 ms frames
    timed.Attach(&writer);
    DeliverOne(timed, 10, {1, 2});
    timed.stream.SlotWaited(c.waitedNanos, timed.stream.LastWriteNanos());
    EXPECT_EQ(services.CountContaining(c.named, 1), 1u) << "nothing is lost by a wait: information";
    EXPECT_EQ(services.CountContaining("held the next frame back", 1), 1u);
  }
}

}  // namespace
