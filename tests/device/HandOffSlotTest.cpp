// A device's hand-off slot: one frame in flight at a time, a Cancel that
// wakes the acquisition thread out of its wait and keeps every Take empty
// until Resume, and a delivery whose thread cannot start that still frees
// the slot for the next frame.
#include "device/FrameHandOff.h"

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/weak_ptr.hpp>
#include <gtest/gtest.h>

#include "tests/support/Eventually.h"
#include "tests/support/Gate.h"
#include "tests/support/SleepingThread.h"

extern char** environ;

namespace {

using testing_support::CurrentThreadTid;
using testing_support::Eventually;
using testing_support::Gate;
using testing_support::Sleeping;

// A delivery held inside its write until the test opens the gate.
struct HeldDelivery {
  explicit HeldDelivery(FrameHandOff& handOff) : handOff(handOff) {}
  FrameHandOff& handOff;
  Gate write;
  std::atomic<bool> leaving{false};  // atomic: set by the delivery, read by the next Take's thread

  static void Main(void* self) noexcept {
    auto* delivery = static_cast<HeldDelivery*>(self);
    delivery->write.Wait();
    delivery->leaving.store(true);
    delivery->handOff.Delivered();
  }
};

// The acquisition thread's next Take, on a thread of its own; the slot it
// takes, if any, is freed as the thread ends. Atomics: written by that
// thread, read by the test.
struct NextTake {
  std::atomic<pid_t> tid{0};
  std::atomic<bool> returned{false};
  std::atomic<bool> gotSlot{false};
  std::atomic<bool> afterTheDelivery{false};
  std::thread thread;

  void Start(FrameHandOff& handOff, const HeldDelivery& delivery) {
    thread = std::thread([this, &handOff, &delivery] {
      tid.store(CurrentThreadTid());
      const FrameHandOff::Slot slot = handOff.Take();
      afterTheDelivery.store(delivery.leaving.load());
      gotSlot.store(static_cast<bool>(slot));
      returned.store(true);
    });
  }
  // Asleep in its Take, or back from it.
  bool WaitingOrBack() const {
    const pid_t t = tid.load();
    return returned.load() || (t != 0 && Sleeping(t));
  }
};

struct WaitingTakeCase {
  const char* name;
  bool cancel;  // else the delivery in flight ends
};
void PrintTo(const WaitingTakeCase& c, std::ostream* os) { *os << c.name; }

class AWaitingTake : public ::testing::TestWithParam<WaitingTakeCase> {};

// A frame in flight, held in its write; the next Take waits for it, and
// returns with the slot once the delivery has freed it, or empty, at once,
// when Cancel wakes it.
TEST_P(AWaitingTake, ReturnsOnlyWhenTheSlotIsFreedOrCancelled) {
  const WaitingTakeCase& c = GetParam();
  FrameHandOff handOff;
  HeldDelivery delivery(handOff);
  FrameHandOff::Slot first = handOff.Take();
  ASSERT_TRUE(first);
  ASSERT_TRUE(handOff.Deliver(std::move(first), &HeldDelivery::Main, &delivery));
  ASSERT_TRUE(Eventually([&] { return delivery.write.Arrived(); }));

  NextTake next;
  next.Start(handOff, delivery);
  // Also when an assertion ends the case early: no thread outlives what it uses.
  const struct Finally {
    HeldDelivery& delivery;
    NextTake& next;
    ~Finally() {
      delivery.write.Open();
      if (next.thread.joinable()) next.thread.join();
      delivery.handOff.JoinDeliveries();
    }
  } finally{delivery, next};
  ASSERT_TRUE(Eventually([&] { return next.WaitingOrBack(); }));
  EXPECT_FALSE(next.returned.load()) << "a second Take returned while the first frame was in flight";

  if (c.cancel) {
    handOff.Cancel();
  } else {
    delivery.write.Open();
  }
  EXPECT_TRUE(Eventually([&] { return next.returned.load(); })) << "the waiting Take never returned";
  EXPECT_EQ(next.gotSlot.load(), !c.cancel);
  if (c.cancel) {
    EXPECT_FALSE(next.afterTheDelivery.load()) << "Cancel did not wake the Take: the delivery's end did";
  } else {
    EXPECT_TRUE(next.afterTheDelivery.load()) << "the Take had the slot before the delivery freed it";
  }

  delivery.write.Open();
  next.thread.join();
  handOff.JoinDeliveries();
  // Nothing is left taken: once resumed, the slot is free for the next frame.
  handOff.Resume();
  EXPECT_TRUE(handOff.SlotFree());
}

INSTANTIATE_TEST_SUITE_P(HandOff, AWaitingTake,
                         ::testing::Values(WaitingTakeCase{"the_delivery_ends", false},
                                           WaitingTakeCase{"Cancel", true}),
                         [](const ::testing::TestParamInfo<WaitingTakeCase>& info) {
                           return std::string(info.param.name);
                         });

// On the acquisition thread alone, step by step: "C" Cancel, "R" Resume,
// "T+" a Take that gets the slot and lets it go at once, "T-" a Take that
// must come back empty, "K" a Take whose slot is kept, "D" the kept slot
// let go without a delivery, "F+" / "F-" the slot is free / taken.
struct ScriptCase {
  const char* name;
  const char* steps;
};
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.steps; }

class HandOffScript : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(HandOffScript, TakesFollowCancelResumeAndWhatFreesTheSlot) {
  FrameHandOff handOff;
  std::optional<FrameHandOff::Slot> kept;
  std::istringstream steps(GetParam().steps);
  int index = 0;
  for (std::string step; steps >> step; ++index) {
    SCOPED_TRACE("step " + std::to_string(index) + " " + step);
    if (step == "C") {
      handOff.Cancel();
    } else if (step == "R") {
      handOff.Resume();
    } else if (step == "T+") {
      // Checked first: a Take on a taken slot would wait for ever here.
      ASSERT_TRUE(handOff.SlotFree());
      EXPECT_TRUE(handOff.Take());
    } else if (step == "T-") {
      EXPECT_FALSE(handOff.Take());
    } else if (step == "K") {
      ASSERT_TRUE(handOff.SlotFree());
      kept.emplace(handOff.Take());
      EXPECT_TRUE(*kept);
    } else if (step == "D") {
      kept.reset();
    } else if (step == "F+") {
      EXPECT_TRUE(handOff.SlotFree());
    } else if (step == "F-") {
      EXPECT_FALSE(handOff.SlotFree());
    } else {
      FAIL() << "no such step";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(HandOff, HandOffScript,
                         ::testing::Values(ScriptCase{"a_Take_after_Cancel_is_empty_and_takes_nothing", "C T- F+"},
                                           ScriptCase{"Takes_stay_empty_until_Resume", "C T- T- R T+ T+"},
                                           ScriptCase{"Resume_without_Cancel_changes_nothing", "R T+ T+"},
                                           ScriptCase{"a_slot_let_go_without_a_delivery_is_free", "K F- D F+ T+"},
                                           ScriptCase{"a_slot_held_across_Cancel_is_free_once_let_go",
                                                      "K C D F+ T- R T+"}),
                         [](const ::testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

// A delivery thread that cannot start. No thread can start in a process
// whose default stack is larger than any address space, and the first
// Deliver takes the delivery stack size from that default for the process's
// life: the case runs in a child process of its own, this program again
// with only this test.
constexpr const char* kNoThreadsChild = "KAVREN_HANDOFF_NO_THREADS_CHILD";
constexpr int kChildPassed = 42;

void DeliverWithoutThreads() {
  pthread_attr_t attributes;
  ASSERT_EQ(::pthread_attr_init(&attributes), 0);
  ASSERT_EQ(::pthread_attr_setstacksize(&attributes, size_t{1} << 62), 0);
  ASSERT_EQ(::pthread_setattr_default_np(&attributes), 0);
  ::pthread_attr_destroy(&attributes);

  FrameHandOff handOff;
  std::atomic<bool> ran{false};
  FrameHandOff::Slot slot = handOff.Take();
  ASSERT_TRUE(slot);
  slot.Fill().buffer = FrameBuffer::Allocate(4);
  const boost::weak_ptr<FrameBuffer> buffer = slot.Fill().buffer;
  const PluginThread::Entry entry = [](void* ran) noexcept { static_cast<std::atomic<bool>*>(ran)->store(true); };
  ASSERT_FALSE(handOff.Deliver(std::move(slot), entry, &ran)) << "a thread started: the case shows nothing";
  EXPECT_TRUE(handOff.SlotFree()) << "the slot stayed taken: the device's next frame would wait for ever";
  EXPECT_TRUE(buffer.expired()) << "the frame kept its buffer";
  ASSERT_TRUE(handOff.SlotFree());
  EXPECT_TRUE(handOff.Take()) << "the next frame found no slot";
  EXPECT_FALSE(ran.load());
}

TEST(HandOffWithoutThreads, ADeliverThatCannotStartFreesTheSlot) {
  if (std::getenv(kNoThreadsChild) != nullptr) {
    DeliverWithoutThreads();
    std::fflush(stdout);
    std::_Exit(::testing::Test::HasFailure() ? 1 : kChildPassed);
  }
  std::string filter = "--gtest_filter=HandOffWithoutThreads.ADeliverThatCannotStartFreesTheSlot";
  char self[] = "/proc/self/exe";
  char* const arguments[] = {self, &filter[0], nullptr};
  std::vector<std::string> variables;
  for (char** v = environ; *v != nullptr; ++v) variables.emplace_back(*v);
  variables.push_back(std::string(kNoThreadsChild) + "=1");
  std::vector<char*> environment;
  for (std::string& v : variables) environment.push_back(&v[0]);
  environment.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, self, nullptr, nullptr, arguments, environment.data()), 0);
  int status = 0;
  const bool ended = Eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; });
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the child process hung";
  }
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), kChildPassed) << "the child's own lines above say what failed";
}

}  // namespace
