// Fails a test that hangs, with the stacks of every thread of the process.
//
// While armed, a watchdog thread waits for the deadline; if the armed step is
// still running then, it prints what hung, then the stacks (through gdb
// attached to the process, or what /proc tells when gdb cannot), and exits
// the process with status 1, so that CTest reports the test as failed
// rather than waiting for its own timeout.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class HangWatchdog {
 public:
  HangWatchdog();
  ~HangWatchdog();
  HangWatchdog(const HangWatchdog&) = delete;
  HangWatchdog& operator=(const HangWatchdog&) = delete;

  void Arm(std::string step, std::chrono::seconds limit);
  void Disarm();

 private:
  void Watch();

  std::mutex mutex;  // guards step, deadline, armed and stopping
  std::condition_variable changed;
  std::string step;
  std::chrono::steady_clock::time_point deadline;
  bool armed = false;
  bool stopping = false;
  std::thread watcher;
};

// Arms a watchdog for one scope.
class WatchedStep {
 public:
  WatchedStep(HangWatchdog& watchdog, std::string step, std::chrono::seconds limit) : watchdog(watchdog) {
    watchdog.Arm(std::move(step), limit);
  }
  ~WatchedStep() { watchdog.Disarm(); }
  WatchedStep(const WatchedStep&) = delete;
  WatchedStep& operator=(const WatchedStep&) = delete;

 private:
  HangWatchdog& watchdog;
};

// Writes the stack of every thread of this process to standard error.
void PrintAllThreadStacks();
