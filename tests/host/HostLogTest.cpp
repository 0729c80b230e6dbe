// The log lock: our threads enter the host's Log one at a time. A line
// logged from inside the host's Log on the same thread is dropped and
// counted, never written into the line the host is reading and never waited
// for. A thread that waits to log while the thread inside Log holds a
// HolderJoins (a Shutdown the host runs from its Log, about to join the
// waiter) drops its line instead of waiting.
#include "host/HostLog.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/Eventually.h"
#include "tests/support/FakeHost.h"
#include "tests/support/Gate.h"
#include "tests/support/SleepingThread.h"

namespace {

using testing_support::CurrentThreadTid;
using testing_support::Eventually;
using testing_support::Gate;
using testing_support::Sleeping;

std::vector<std::string> Texts(const fakes::HostServices& services) {
  std::vector<std::string> texts;
  for (const auto& line : services.Lines()) texts.push_back(line.text);
  return texts;
}

enum class Nested { kWrite, kFormat, kException };

struct NestedCase {
  const char* name;
  Nested nested;
};
void PrintTo(const NestedCase& c, std::ostream* os) { *os << c.name; }

// What a thread that never comes back still holds.
struct NestedScene {
  fakes::HostServices services;
  std::string outerSeenAfterwards;  // written inside the host's Log, read once the outer call returned
  std::atomic<bool> nestedReturned{false};
  std::atomic<bool> returned{false};
};

class ALineFromInsideTheHostsLog : public ::testing::TestWithParam<NestedCase> {};

TEST_P(ALineFromInsideTheHostsLog, IsDroppedAndCountedNeitherWaitedForNorWritten) {
  const NestedCase c = GetParam();
  const auto scene = std::make_shared<NestedScene>();
  scene->services.onLog = [raw = scene.get(), c](const char* text, int32_t) {
    if (std::strcmp(text, "outer 1") != 0) return;
    switch (c.nested) {
      case Nested::kWrite: HostLog::Write(&raw->services, "nested", HostLog::kError); break;
      case Nested::kFormat: HostLog::Format(&raw->services, HostLog::kError, "nested %d", 2); break;
      case Nested::kException: try { throw std::runtime_error("nested");
        } catch (...) {
          HostLog::CurrentException(&raw->services, "a nested call");
        }
        break;
    }
    raw->nestedReturned.store(true);
    raw->outerSeenAfterwards = text;  // the host still reads its line after the nested call
  };
  const int64_t droppedBefore = HostLog::DroppedLines();
  // Formatted: the line the host reads sits in the one format buffer.
  std::thread outer([scene] {
    HostLog::Format(&scene->services, HostLog::kInfo, "outer %d", 1);
    scene->returned.store(true);
  });
  if (!Eventually([&] { return scene->returned.load(); })) {
    outer.detach();  // it holds the scene for good
    FAIL() << "a line logged from inside the host's Log waited for the lock its own thread holds";
  }
  outer.join();
  EXPECT_TRUE(scene->nestedReturned.load());
  EXPECT_EQ(Texts(scene->services), std::vector<std::string>{"outer 1"});
  EXPECT_EQ(scene->outerSeenAfterwards, "outer 1") << "the nested line was written over the one the host reads";
  EXPECT_EQ(HostLog::DroppedLines() - droppedBefore, 1);
  EXPECT_EQ(scene->services.MostAtOnceInLog(), 1);
}

INSTANTIATE_TEST_SUITE_P(HostLog, ALineFromInsideTheHostsLog,
                         ::testing::Values(NestedCase{"Write", Nested::kWrite}, NestedCase{"Format", Nested::kFormat},
                                           NestedCase{"an_exception", Nested::kException}),
                         [](const ::testing::TestParamInfo<NestedCase>& info) { return std::string(info.param.name); });

// One thread is inside the host's Log through us (the holder); another
// waits to log. Who may join the waiter says whether it drops its line.
enum class Joins {
  kNoOne,                  // the waiter waits its turn and logs
  kTheHolder,              // a HolderJoins made inside Log while the waiter waits
  kTheHolderBeforeItCame,  // the same, made before the waiter came
  kAThreadOutsideLog,      // a HolderJoins on a thread that does not hold the lock changes nothing
};

struct WaiterCase {
  const char* name;
  Joins joins;
  bool drops;
};
void PrintTo(const WaiterCase& c, std::ostream* os) { *os << c.name; }

struct WaiterScene {
  fakes::HostServices services;
  Gate join;   // the holder makes its HolderJoins once this opens
  Gate leave;  // the holder leaves the host's Log once this opens
  // Atomics: written by the holder and the waiter, read by the test and by
  // each other.
  std::atomic<bool> holderJoins{false};
  std::atomic<bool> holderLeaving{false};
  std::atomic<pid_t> waiterTid{0};
  std::atomic<bool> waiterReturned{false};
  std::atomic<bool> returnedWhileHolderInside{false};
};

class AThreadWaitingToLog : public ::testing::TestWithParam<WaiterCase> {};

TEST_P(AThreadWaitingToLog, DropsItsLineOnlyWhenTheHolderJoinsIt) {
  const WaiterCase c = GetParam();
  WaiterScene s;
  const bool holderJoins = c.joins == Joins::kTheHolder || c.joins == Joins::kTheHolderBeforeItCame;
  s.services.onLog = [&s, holderJoins](const char* text, int32_t) {
    if (std::strcmp(text, "holder") != 0) return;
    if (holderJoins) {
      s.join.Wait();
      const HostLog::HolderJoins joining;
      s.holderJoins.store(true);
      s.leave.Wait();
    } else {
      s.leave.Wait();
    }
    s.holderLeaving.store(true);
  };
  const int64_t droppedBefore = HostLog::DroppedLines();
  std::thread holder;
  std::thread waiter;
  // Also when an assertion ends the case early: no thread outlives the scene.
  const struct Finally {
    WaiterScene& s;
    std::thread& holder;
    std::thread& waiter;
    ~Finally() {
      s.join.Open();
      s.leave.Open();
      if (holder.joinable()) holder.join();
      if (waiter.joinable()) waiter.join();
    }
  } finally{s, holder, waiter};
  holder = std::thread([&] { HostLog::Write(&s.services, "holder", HostLog::kInfo); });
  ASSERT_TRUE(Eventually([&] { return s.join.Arrived() || s.leave.Arrived(); }));
  if (c.joins == Joins::kTheHolderBeforeItCame) {
    s.join.Open();
    ASSERT_TRUE(Eventually([&] { return s.holderJoins.load(); }));
  }

  waiter = std::thread([&] {
    s.waiterTid.store(CurrentThreadTid());
    HostLog::Write(&s.services, "waiter", HostLog::kInfo);
    s.returnedWhileHolderInside.store(!s.holderLeaving.load());
    s.waiterReturned.store(true);
  });
  ASSERT_TRUE(Eventually([&] {
    const pid_t tid = s.waiterTid.load();
    return s.waiterReturned.load() || (tid != 0 && Sleeping(tid));
  }));

  if (c.joins == Joins::kTheHolder) {
    EXPECT_FALSE(s.waiterReturned.load()) << "the waiter did not wait while the holder was inside Log";
    s.join.Open();
  } else if (c.joins == Joins::kAThreadOutsideLog) {
    const HostLog::HolderJoins outside;
    // Only time can show that the waiter does not wake and drop its line:
    // the sleep gives it the chance to.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  if (c.drops) {
    EXPECT_TRUE(Eventually([&] { return s.waiterReturned.load(); })) << "the waiter waited for a holder that joins it";
    EXPECT_TRUE(s.returnedWhileHolderInside.load());
  } else {
    EXPECT_FALSE(s.waiterReturned.load()) << "the waiter did not wait while the holder was inside Log";
  }
  s.join.Open();
  s.leave.Open();
  holder.join();
  waiter.join();
  EXPECT_EQ(s.returnedWhileHolderInside.load(), c.drops);
  const std::vector<std::string> logged =
      c.drops ? std::vector<std::string>{"holder"} : std::vector<std::string>{"holder", "waiter"};
  EXPECT_EQ(Texts(s.services), logged);
  EXPECT_EQ(HostLog::DroppedLines() - droppedBefore, c.drops ? 1 : 0);
  EXPECT_EQ(s.services.MostAtOnceInLog(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    HostLog, AThreadWaitingToLog,
    ::testing::Values(WaiterCase{"no_one_joins_it", Joins::kNoOne, false},
                      WaiterCase{"the_holder_joins_it", Joins::kTheHolder, true},
                      WaiterCase{"the_holder_joined_before_it_came", Joins::kTheHolderBeforeItCame, true},
                      WaiterCase{"a_thread_outside_Log_joins_it", Joins::kAThreadOutsideLog, false}),
    [](const ::testing::TestParamInfo<WaiterCase>& info) { return std::string(info.param.name); });

}  // namespace
