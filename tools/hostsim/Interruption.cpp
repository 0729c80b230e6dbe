/*
 * Keeps the stop request in two atomics: which signal came first, and how many came. The handler
 * and RequestStop share one path.
 */
#include "tools/hostsim/Interruption.h"

#include <atomic>
#include <csignal>

namespace hostsim {

namespace {

// Atomic and lock-free: written by the signal handler, read by the host's loops.
std::atomic<int> g_stopSignal{0};
std::atomic<int> g_stopSignals{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

extern "C" void OnStopSignal(int signal) { RequestStop(signal); }

}  // namespace

void StopOnInterruption() {
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
}

void RequestStop(int signal) {
  int none = 0;
  // Stores the signal only while none is stored: SIGINT followed by SIGTERM still reports SIGINT,
  // with a count of 2. `none` must be 0, the idle value.
  g_stopSignal.compare_exchange_strong(none, signal);
  g_stopSignals.fetch_add(1);
}

void ClearStopRequest() {
  g_stopSignal.store(0);
  g_stopSignals.store(0);
}

int StopSignal() { return g_stopSignal.load(); }
int StopSignals() { return g_stopSignals.load(); }

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "a signal";
  }
}

}  // namespace hostsim
