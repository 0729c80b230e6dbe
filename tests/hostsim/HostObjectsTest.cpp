// The host objects record what the plug-in does with them, and hand out and
// account for failure results as asked.
#include <gtest/gtest.h>

#include <cstring>

#include "tools/hostsim/DeclarationRecorder.h"
#include "tools/hostsim/DeviceContextHost.h"
#include "tools/hostsim/HostResultLedger.h"

namespace hostsim {
namespace {

using MocapDigitalDevice::IHostResult;
using MocapDigitalDevice::IParameterValueBool;

// Each result ends up under exactly one heading of the account, so the three add up: one released
// once, one released twice, one never released.
TEST(HostResultLedger, FindsResultsNeverReleasedOrReleasedTwice) {
  HostResultLedger ledger;
  IHostResult* once = ledger.Issue("a");
  IHostResult* twice = ledger.Issue("b");
  // The returned pointer is discarded, so nothing can release this result; it is the one counted
  // as neverReleased.
  ledger.Issue("c");
  EXPECT_STREQ(once->Message(), "a");
  once->Release();
  twice->Release();
  // The ledger has to keep a result usable after its first Release, or this call could not be
  // counted.
  twice->Release();
  const ResultAccount account = ledger.Account();
  EXPECT_EQ(account.issued, 3);
  // Release ran three times, but released counts only results released exactly once; the second
  // result appears under releasedTwiceOrMore instead.
  EXPECT_EQ(account.released, 1);
  EXPECT_EQ(account.releasedTwiceOrMore, 1);
  EXPECT_EQ(account.neverReleased, 1);
}

TEST(DeclarationRecorder, BuildsDevicesFromTheCallSequence) {
  HostResultLedger ledger;
  DeclarationRecorder recorder(ledger, false);
  // A non-null value that is never dereferenced: the check after DeclareDevice then proves that a
  // call that succeeds writes null, rather than leaving the pointer as it was.
  IHostResult* result = reinterpret_cast<IHostResult*>(1);
  IParameterValueBool off;
  recorder.DeclareDevice(&result, "M", "A", "1", "A", "EMG", "add", "sys");
  EXPECT_EQ(result, nullptr);
  recorder.DeclareOutput(&result, "out1", 20);
  recorder.DeclareComponent(&result, "c1");
  recorder.DeclareComponent(&result, "c2");
  recorder.DeclareOutput(&result, "out2", 8);
  recorder.DeclareComponent(&result, "c3");
  // The default comes from a freshly constructed value, which has to start as false. It is
  // recorded as a default of false, which differs from having no default.
  recorder.DeclareParameter(&result, "StartTrigger", "Start Input", "d", "Triggering", false, &off, nullptr);
  recorder.DeclareCommand(&result, "Start");
  recorder.EndDevice(&result);
  recorder.DeclareDevice(&result, "M", "B", "1", "B", "EMG", "add", "sys");
  recorder.DeclareOutput(&result, "out", 25);
  recorder.DeclareComponent(&result, "x");
  recorder.EndDevice(&result);

  ASSERT_EQ(recorder.Devices().size(), 2u);
  const DeclaredDevice& first = recorder.Devices()[0];
  EXPECT_EQ(first.Name(), "A");
  // Channels are summed over the outputs in declaration order: c1 and c2 from out1 plus c3 from
  // out2 make 3.
  EXPECT_EQ(first.ChannelCount(), 3);
  EXPECT_EQ(first.ComponentNames(), (std::vector<std::string>{"c1", "c2", "c3"}));
  EXPECT_EQ(first.outputs[1].unitCode, 8);
  ASSERT_EQ(first.parameters.size(), 1u);
  EXPECT_EQ(first.parameters[0].defaultBool, std::optional<bool>(false));
  EXPECT_EQ(first.commands, std::vector<std::string>{"Start"});
  // The first device's parameter must not carry over to the device declared after it.
  EXPECT_TRUE(recorder.Devices()[1].parameters.empty());
  EXPECT_TRUE(recorder.Problems().empty());
  EXPECT_EQ(ledger.Account().issued, 0);
}

TEST(DeclarationRecorder, ReportsDeclarationsOutOfPlace) {
  HostResultLedger ledger;
  DeclarationRecorder recorder(ledger, false);
  IHostResult* result = nullptr;
  recorder.DeclareOutput(&result, "early", 0);  // before any device
  recorder.DeclareDevice(&result, "M", "A", "1", "A", "EMG", "a", "s");
  recorder.DeclareComponent(&result, "orphan");                          // before any output
  recorder.DeclareDevice(&result, "M", "B", "1", "B", "EMG", "a", "s");  // A still open
  recorder.EndDevice(&result);
  // EndDevice has closed the device, so the command has none to belong to: the fourth problem,
  // after the early output, the orphan component and the device begun while A was open.
  recorder.DeclareCommand(&result, "Start");  // after EndDevice
  EXPECT_EQ(recorder.Problems().size(), 4u);
}

TEST(DeclarationRecorder, FailingEveryCallHandsOutOneResultPerCall) {
  HostResultLedger ledger;
  DeclarationRecorder recorder(ledger, true);
  IHostResult* result = nullptr;
  recorder.DeclareDevice(&result, "M", "A", "1", "A", "EMG", "a", "s");
  ASSERT_NE(result, nullptr);
  result->Release();
  recorder.DeclareOutput(&result, "o", 1);
  recorder.EndDevice(&result);  // the output's result is dropped unreleased
  result->Release();
  EXPECT_EQ(ledger.Account().issued, 3);
  // Three calls issued three results, and the test released those of DeclareDevice and EndDevice,
  // which leaves one.
  EXPECT_EQ(ledger.Account().neverReleased, 1);
  EXPECT_EQ(recorder.Devices().size(), 1u);  // still recorded
}

class DeviceContextHostTest : public ::testing::Test {
 protected:
  // The context is built directly in the caller's variable. It works on the fixture's writeState,
  // so a test can change that state after the context exists.
  DeviceContextHost Make(bool failEveryCall, WriteFaultPlan faults = {}) {
    ContextBehaviour behaviour;
    behaviour.triggers = TriggerSettings{true, false, true};
    behaviour.commandCount = 1;
    behaviour.failEveryCall = failEveryCall;
    behaviour.writeFaults = faults;
    return DeviceContextHost(2, behaviour, ledger, writeState);
  }
  HostResultLedger ledger;
  HostWriteState writeState;
};

TEST_F(DeviceContextHostTest, AnswersTheTriggerParametersAndRefusesOthers) {
  DeviceContextHost context = Make(false);
  struct Read {
    const char* name;
    bool expected;
    bool fails;
  };
  for (const Read& read : {Read{"StartTrigger", true, false}, Read{"StopTrigger", false, false},
                           Read{"TriggerOutputs", true, false}, Read{"Other", false, true}}) {
    IParameterValueBool value;
    // Set to false beforehand, so a true afterwards can only have come from the read.
    value.value = false;
    IHostResult* result = nullptr;
    context.ReadParameter(&result, &value, read.name, "");
    EXPECT_EQ(value.value, read.expected) << read.name;
    EXPECT_EQ(result != nullptr, read.fails) << read.name;
    if (result != nullptr) result->Release();
  }
  // The refused read of "Other" is recorded along with the three answered ones.
  EXPECT_EQ(context.ParameterReads().size(), 4u);
}

TEST_F(DeviceContextHostTest, FailingReadLeavesTheValueAsItWas) {
  DeviceContextHost context = Make(true);
  IParameterValueBool value;
  IHostResult* result = nullptr;
  context.ReadParameter(&result, &value, "StartTrigger", "");
  // The fixture sets the start trigger to true, so a true here would mean that the failing read
  // had still written its value.
  EXPECT_FALSE(value.value);
  ASSERT_NE(result, nullptr);
  result->Release();
}

TEST_F(DeviceContextHostTest, WriteFrameCopiesTheFrameAndFailsAsPlanned) {
  WriteFaultPlan faults;
  // Counting begins with a failure: of frames 0, 1 and 2, the writes of 0 and 2 fail and 1
  // succeeds, hence two failed writes below.
  faults.failEvery = 2;
  DeviceContextHost context = Make(false, faults);
  const int32_t indices[] = {0, 1};
  float values[] = {1.5f, -2.0f, 3.25f, 0.0f};
  for (int frame = 0; frame < 3; ++frame) {
    // Non-null before each call, so that the successful write of frame 1 is seen to set it to
    // null.
    IHostResult* result = reinterpret_cast<IHostResult*>(1);
    context.WriteFrame(&result, 101, frame * 2, 2, indices, 2, values, 4);
    EXPECT_EQ(result != nullptr, frame % 2 == 0) << frame;
    if (result != nullptr) result->Release();
    values[0] = 9.0f;  // the plug-in reuses its buffer: the copy must not follow
  }
  const std::vector<DeviceEvent> events = context.TakeEvents();
  // Failed writes are recorded as events too, so all three frames are here and the ordinals run on
  // without a gap.
  ASSERT_EQ(events.size(), 3u);
  const WrittenFrame& first = std::get<WrittenFrame>(events[0]);
  EXPECT_EQ(first.ordinal, 0);
  EXPECT_EQ(first.outputIndices, (std::vector<int32_t>{0, 1}));
  float copied;
  // The frame keeps its values as 32-bit patterns; memcpy turns one back into a float without
  // breaking the aliasing rules.
  std::memcpy(&copied, &first.bits[0], sizeof copied);
  EXPECT_EQ(copied, 1.5f);
  EXPECT_EQ(std::get<WrittenFrame>(events[2]).ordinal, 2);
  EXPECT_EQ(std::get<WrittenFrame>(events[2]).firstSample, 4);
  EXPECT_EQ(context.FailedWrites(), 2);
  // Taking the events empties the context, so a second call returns only what was written in
  // between, here nothing.
  EXPECT_TRUE(context.TakeEvents().empty());
}

TEST_F(DeviceContextHostTest, MarksWritesAfterShutdownAndNullValues) {
  DeviceContextHost context = Make(false);
  IHostResult* result = nullptr;
  // Three values are announced with a null pointer: the write must not read them, but still
  // records a frame, marked valuesMissing.
  context.WriteFrame(&result, 101, 0, 1, nullptr, 0, nullptr, 3);
  // Raised between the two writes: each frame is marked by the state at the time of its write, not
  // when the events are taken, so the first stays unmarked.
  writeState.shutdownReturned = true;
  float value = 1.0f;
  context.WriteFrame(&result, 101, 1, 1, nullptr, 0, &value, 1);
  const std::vector<DeviceEvent> events = context.TakeEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(std::get<WrittenFrame>(events[0]).valuesMissing);
  EXPECT_FALSE(std::get<WrittenFrame>(events[0]).afterShutdown);
  EXPECT_TRUE(std::get<WrittenFrame>(events[1]).afterShutdown);
}

}  // namespace
}  // namespace hostsim
