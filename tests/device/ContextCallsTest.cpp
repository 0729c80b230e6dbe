// The wait behind Attach: once a device's context is replaced, it returns
// only when every call another thread had under way on the old one has
// returned; it never waits for a call of its own thread, nor for a call
// that began after it (which loaded the new context).
#include "device/ContextCalls.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/Eventually.h"
#include "tests/support/FakeHost.h"
#include "tests/support/Gate.h"

namespace {

// The wait's one step between two looks at an entry is
// std::this_thread::yield, that is sched_yield, which this program defines
// below: the thread armed here is held at its first yield until the test
// lets it go. Held there, the wait is known to be under way, having found
// another thread's call in an entry. Plain atomic builtins, and no
// instrumentation: a sanitizer's own runtime may call sched_yield too.
unsigned long armedThread = 0;  // atomic (builtins): pthread_self of the thread to hold; 0: none
int armedYields = 0;            // atomic (builtins): the yields of that thread since it was armed
int letGo = 0;                  // atomic (builtins): the held thread may go on

void ArmFirstYield() {
  __atomic_store_n(&armedYields, 0, __ATOMIC_SEQ_CST);
  __atomic_store_n(&letGo, 0, __ATOMIC_SEQ_CST);
  __atomic_store_n(&armedThread, static_cast<unsigned long>(::pthread_self()), __ATOMIC_SEQ_CST);
}
void Disarm() { __atomic_store_n(&armedThread, 0UL, __ATOMIC_SEQ_CST); }
bool HeldAtAYield() { return __atomic_load_n(&armedYields, __ATOMIC_SEQ_CST) > 0; }
void LetGo() { __atomic_store_n(&letGo, 1, __ATOMIC_SEQ_CST); }

}  // namespace

extern "C" __attribute__((no_sanitize("thread", "address", "undefined"))) int sched_yield() noexcept {
  if (__atomic_load_n(&armedThread, __ATOMIC_SEQ_CST) == static_cast<unsigned long>(::pthread_self()) &&
      __atomic_fetch_add(&armedYields, 1, __ATOMIC_SEQ_CST) == 0) {
    while (__atomic_load_n(&letGo, __ATOMIC_SEQ_CST) == 0) ::syscall(SYS_sched_yield);
  }
  return static_cast<int>(::syscall(SYS_sched_yield));
}

namespace {

using MocapDigitalDevice::IDeviceContext;
using testing_support::Eventually;
using testing_support::Gate;

struct WaitCase {
  const char* name;
  bool ownCall;          // the waiting thread is itself inside a call on the old context
  bool otherCall;        // another thread's call on the old context is under way as the wait begins
  bool otherCallsAgain;  // that thread, its call ended, begins another while the wait is under way
};
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

// What the threads share; outlives a waiter that never returns (a fault),
// which is then left behind.
struct Scene {
  fakes::ResultPool pool;
  fakes::DeviceContext oldContext{pool};
  fakes::DeviceContext newContext{pool};
  ContextCalls calls;
  std::atomic<IDeviceContext*> context{&oldContext};
  Gate firstCall;
  Gate secondCall;
  // Atomics: written by the calling and waiting threads, read by the test
  // and by each other.
  std::atomic<bool> otherLeaving{false};
  std::atomic<bool> otherCallingAgain{false};
  std::atomic<IDeviceContext*> secondCallLoaded{nullptr};
  std::atomic<bool> returned{false};
  std::atomic<bool> otherHadLeftAtReturn{false};
};

class WaitForOtherThreads : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitForOtherThreads, WaitsForTheCallsUnderWayOnTheOldContextAlone) {
  const WaitCase c = GetParam();
  const auto scene = std::make_shared<Scene>();
  Scene& s = *scene;

  std::thread other;
  if (c.otherCall) {
    other = std::thread([&s, c] {
      {
        const ContextCalls::Call call(s.calls, s.context);
        s.firstCall.Wait();
        s.otherLeaving.store(true);
      }
      if (!c.otherCallsAgain) return;
      const ContextCalls::Call call(s.calls, s.context);
      s.secondCallLoaded.store(call.Context());
      s.otherCallingAgain.store(true);
      s.secondCall.Wait();
    });
    ASSERT_TRUE(Eventually([&] { return s.firstCall.Arrived(); }));
  }

  // Attach: the new context stored, then the wait.
  std::thread waiter([scene, c] {
    Scene& s = *scene;
    std::optional<ContextCalls::Call> own;
    if (c.ownCall) own.emplace(s.calls, s.context);
    s.context.store(&s.newContext);
    ArmFirstYield();
    s.calls.WaitForOtherThreads();
    Disarm();
    s.otherHadLeftAtReturn.store(s.otherLeaving.load());
    s.returned.store(true);
  });
  ASSERT_TRUE(Eventually([&] { return HeldAtAYield() || s.returned.load(); }));

  if (c.otherCall) {
    EXPECT_FALSE(s.returned.load()) << "the wait returned while another thread's call on the old context was under way";
    s.firstCall.Open();
    if (c.otherCallsAgain) {
      ASSERT_TRUE(Eventually([&] { return s.otherCallingAgain.load(); }));
      EXPECT_EQ(s.secondCallLoaded.load(), &s.newContext);
    }
    LetGo();
    EXPECT_TRUE(Eventually([&] { return s.returned.load(); }))
        << (c.otherCallsAgain ? "the wait waited for a call that began after it" : "the wait never returned");
    EXPECT_TRUE(s.otherHadLeftAtReturn.load()) << "the wait returned before the call it waited for";
  } else {
    EXPECT_TRUE(s.returned.load() && !HeldAtAYield()) << "the wait waited for its own thread's call";
    LetGo();
  }

  s.secondCall.Open();
  s.firstCall.Open();
  if (other.joinable()) other.join();
  if (s.returned.load()) {
    waiter.join();
  } else {
    waiter.detach();  // it holds the scene for good
  }
}

INSTANTIATE_TEST_SUITE_P(ContextCalls, WaitForOtherThreads,
                         ::testing::Values(WaitCase{"another_threads_call", false, true, false},
                                           WaitCase{"its_own_call", true, false, false},
                                           WaitCase{"its_own_call_and_another_threads", true, true, false},
                                           WaitCase{"a_call_that_began_after_the_wait", false, true, true}),
                         [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

}  // namespace
