// A thread of ours joined through its object by a thread that knows of it
// only through the thread's own work: as a Shutdown that a delivery runs
// joins the acquisition thread that started the delivery, itself started by
// a host thread that may not have come back from Start yet. And which
// thread is ours: the question the lifecycle asks before it waits for
// anything, and the release that keeps a thread from being waited for.
#include "host/PluginThread.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Eventually.h"
#include "tests/support/SleepingThread.h"

namespace {

// This program's own pthread_create, in front of the platform's: armed, the
// next thread start returns to its caller only once the test lets it, so
// that the new thread surely runs before Start is back.
std::atomic<bool> holdNextStart{false};    // atomic: armed by the test, taken by the next thread start
std::atomic<bool> letTheStarterGo{false};  // atomic: set by the started thread, awaited by its starter

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) noexcept {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create platform = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  // Taken before the thread exists, so that the threads it starts go unheld.
  const bool hold = holdNextStart.exchange(false);
  const int failed = platform(thread, attributes, start, argument);
  if (failed == 0 && hold) testing_support::Eventually([] { return letTheStarterGo.load(); });
  return failed;
}

namespace {

using testing_support::CurrentThreadTid;
using testing_support::Eventually;
using testing_support::Sleeping;

struct Scene {
  PluginThread started;
  std::thread joiner;  // made by the started thread; joined by the test once `joined` is set
  // Atomics: written by the started thread and the joiner, read by the test
  // and by each other.
  std::atomic<pid_t> joinerTid{0};
  std::atomic<bool> ending{false};
  std::atomic<bool> endedBeforeTheJoinReturned{false};
  std::atomic<bool> joined{false};
};

TEST(PluginThread, AThreadItStartedJoinsItThroughItsObject) {
  Scene scene;
  const PluginThread::Entry entry = [](void* argument) noexcept {
    auto* s = static_cast<Scene*>(argument);
    s->joiner = std::thread([s] {
      s->joinerTid.store(CurrentThreadTid());
      s->started.Join();
      s->endedBeforeTheJoinReturned.store(s->ending.load());
      s->joined.store(true);
    });
    // Ends once the joiner waits in its Join (or came back from it), which
    // it entered while Start was not yet back.
    Eventually([s] {
      const pid_t tid = s->joinerTid.load();
      return s->joined.load() || (tid != 0 && Sleeping(tid));
    });
    letTheStarterGo.store(true);
    s->ending.store(true);
  };
  holdNextStart.store(true);
  ASSERT_TRUE(scene.started.Start(entry, &scene, 0));
  ASSERT_TRUE(Eventually([&] { return scene.joined.load(); })) << "the Join never returned";
  scene.joiner.join();
  EXPECT_TRUE(scene.endedBeforeTheJoinReturned.load()) << "the Join returned while the thread still ran";
  EXPECT_FALSE(scene.started.Joinable());
}

// Which threads read as ours, and what a release does to their joins.
struct Asked {
  std::atomic<bool> ours{false};
  std::atomic<bool> joinedItself{true};    // Join on its own object returned true
  std::atomic<int> releasedReadsOurs{-1};  // -1 until the released thread asked
  std::atomic<bool> mayEnd{false};
  std::atomic<bool> ended{false};
};

TEST(PluginThread, OnlyAThreadItStartedReadsAsOurs) {
  EXPECT_FALSE(PluginThread::Ours()) << "the test's own thread read as ours";
  Asked asked;
  struct Scene {
    PluginThread thread;
    Asked* asked;
  } scene{{}, &asked};
  const PluginThread::Entry entry = [](void* argument) noexcept {
    auto* s = static_cast<Scene*>(argument);
    s->asked->ours.store(PluginThread::Ours());
    s->asked->joinedItself.store(s->thread.Join());
  };
  ASSERT_TRUE(scene.thread.Start(entry, &scene, 0));
  EXPECT_TRUE(scene.thread.Join());
  EXPECT_TRUE(asked.ours.load()) << "the started thread did not read as ours";
  EXPECT_FALSE(asked.joinedItself.load()) << "a Join on the thread itself claimed to have waited for its end";
  // A thread that ended left its entry: a later thread, which may reuse its
  // identity, is not taken for it.
  std::atomic<bool> laterOurs{true};
  std::thread later([&] { laterOurs.store(PluginThread::Ours()); });
  later.join();
  EXPECT_FALSE(laterOurs.load()) << "a thread the plug-in did not start read as ours";
}

TEST(PluginThread, AReleasedThreadIsJoinedOnlyByJoinReleased) {
  Asked asked;
  PluginThread thread;
  const PluginThread::Entry entry = [](void* argument) noexcept {
    auto* a = static_cast<Asked*>(argument);
    PluginThread::ReleaseCurrent();
    PluginThread::ReleaseCurrent();  // a second end on the same thread changes nothing
    a->releasedReadsOurs.store(PluginThread::Ours() ? 1 : 0);
    Eventually([a] { return a->mayEnd.load(); });
    a->ended.store(true);
  };
  PluginThread::ReleaseCurrent();  // on a thread not ours: nothing
  ASSERT_TRUE(thread.Start(entry, &asked, 0));
  ASSERT_TRUE(Eventually([&] { return asked.releasedReadsOurs.load() != -1; }));
  ASSERT_TRUE(thread.Released()) << "the thread did not release itself";
  // Its owner no longer waits for it, though it still runs.
  EXPECT_TRUE(thread.Join());
  EXPECT_FALSE(asked.ended.load());
  EXPECT_FALSE(thread.Joinable());
  EXPECT_EQ(asked.releasedReadsOurs.load(), 1) << "a released thread no longer read as ours";
  asked.mayEnd.store(true);
  PluginThread::JoinReleased();
  EXPECT_TRUE(asked.ended.load()) << "JoinReleased returned before the released thread ended";
}

// A released object started again belongs to its new thread: its first
// thread, still running, can no longer release it nor skip its join.
TEST(PluginThread, AnObjectStartedAgainIsNoLongerItsFirstThreads) {
  // Steps: 1 the object runs its second thread; 2 the first thread tried to
  // release it again; 3 the second thread may end; 4 the first thread's Join
  // came back.
  struct Scene {
    PluginThread thread;
    std::atomic<int> step{0};  // atomic: moved on by the test and by both threads
    std::atomic<bool> firstJoined{false};
  } scene;
  const PluginThread::Entry first = [](void* argument) noexcept {
    auto* s = static_cast<Scene*>(argument);
    PluginThread::ReleaseCurrent();
    Eventually([s] { return s->step.load() == 1; });
    PluginThread::ReleaseCurrent();
    s->step.store(2);
    s->firstJoined.store(s->thread.Join());
    s->step.store(4);
  };
  const PluginThread::Entry second = [](void* argument) noexcept {
    auto* s = static_cast<Scene*>(argument);
    Eventually([s] { return s->step.load() == 3; });
  };
  ASSERT_TRUE(scene.thread.Start(first, &scene, 0));
  ASSERT_TRUE(Eventually([&] { return scene.thread.Released(); }));
  ASSERT_TRUE(scene.thread.Start(second, &scene, 0));
  scene.step.store(1);
  ASSERT_TRUE(Eventually([&] { return scene.step.load() == 2; }));
  EXPECT_TRUE(scene.thread.Joinable()) << "the first thread released the object's second thread";
  scene.step.store(3);
  ASSERT_TRUE(Eventually([&] { return scene.step.load() == 4; })) << "the first thread never came back from its Join";
  EXPECT_TRUE(scene.firstJoined.load()) << "the first thread took the second for itself and did not wait for it";
  EXPECT_FALSE(scene.thread.Joinable());
  PluginThread::JoinReleased();
}

// The table of running threads is of fixed size: a start that finds it
// full fails like any other, and the entries of threads that ended serve
// again.
TEST(PluginThread, AFullTableOfRunningThreadsRefusesTheNextStart) {
  constexpr size_t kMostTried = 1100;  // beyond the table's size
  std::atomic<bool> mayEnd{false};
  const PluginThread::Entry entry = [](void* argument) noexcept {
    auto* end = static_cast<std::atomic<bool>*>(argument);
    Eventually([end] { return end->load(); });
  };
  std::vector<std::unique_ptr<PluginThread>> threads;
  bool refused = false;
  while (threads.size() < kMostTried && !refused) {
    threads.push_back(std::make_unique<PluginThread>());
    refused = !threads.back()->Start(entry, &mayEnd, 256 * 1024);
  }
  EXPECT_TRUE(refused) << "started " << threads.size() << " threads at once";
  mayEnd.store(true);
  for (auto& thread : threads) EXPECT_TRUE(thread->Join());
  PluginThread again;
  EXPECT_TRUE(again.Start(entry, &mayEnd, 0)) << "the entries of ended threads did not serve again";
  EXPECT_TRUE(again.Join());
}

}  // namespace
