// Runs the simulated sensor system's clock ahead of real time, a frame
// period every few milliseconds, so that a frame is ready at every poll of
// the plug-in: frames come as fast as its 10 ms cycle takes them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "tools/simulator/SimulatorControl.h"

class ManualClockPacer {
 public:
  ManualClockPacer() : thread([this] { Run(); }) {}
  ~ManualClockPacer() {
    running.store(false);
    thread.join();
  }
  ManualClockPacer(const ManualClockPacer&) = delete;
  ManualClockPacer& operator=(const ManualClockPacer&) = delete;

 private:
  static constexpr int64_t kFramePeriodNanos = 13500000;

  void Run() {
    // The simulator never lets its time run backwards, so one pacer may
    // follow another: each starts from the simulator's own now.
    int64_t now = kavrensim_nowNanos();
    while (running.load()) {
      now += kFramePeriodNanos;
      kavrensim_setManualClock(now);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  }

  std::atomic<bool> running{true};  // atomic: cleared by the destructor, read by the pacing thread
  std::thread thread;
};
