#include "host/HostLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <mutex>

namespace HostLog {

namespace {

// Statically initialised and never destroyed: usable from any thread at any
// time, also while the library unloads.
std::mutex logLock;          // serialises our calls into the host's Log; guards line
char line[kMaxLine];         // guarded by logLock
std::atomic<int64_t> dropped{0};
// The calling thread is inside the host's Log through us: a line it logs from
// there would overwrite the one the host is reading, and would deadlock.
thread_local bool insideLog = false;

// Holds logLock, unless it cannot be had; then the line is dropped.
class LineLock {
 public:
  LineLock() noexcept {
    if (insideLog) return;
    try {
      logLock.lock();
      held = true;
    } catch (...) {
    }
  }
  ~LineLock() {
    if (held) logLock.unlock();
  }
  LineLock(const LineLock&) = delete;
  LineLock& operator=(const LineLock&) = delete;
  bool Held() const noexcept { return held; }

 private:
  bool held = false;
};

void WriteLocked(MocapDigitalDevice::IHostServices* host, const char* text, int32_t level) noexcept {
  insideLog = true;
  try {
    host->Log(text, level);
  } catch (...) {
    // A host whose log throws has nowhere left to report to.
    dropped.fetch_add(1);
  }
  insideLog = false;
}

}  // namespace

void Write(MocapDigitalDevice::IHostServices* host, const char* text, int32_t level) noexcept {
  if (host == nullptr) return;
  LineLock lock;
  if (!lock.Held()) {
    dropped.fetch_add(1);
    return;
  }
  WriteLocked(host, text != nullptr ? text : "", level);
}

void Format(MocapDigitalDevice::IHostServices* host, int32_t level, const char* format, ...) noexcept {
  if (host == nullptr) return;
  LineLock lock;
  if (!lock.Held()) {
    dropped.fetch_add(1);
    return;
  }
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  if (length < 0) {
    dropped.fetch_add(1);
    return;
  }
  WriteLocked(host, line, level);
}

void CurrentException(MocapDigitalDevice::IHostServices* host, const char* where) noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    Format(host, kError, "Kavren: %s failed: %s", where, e.what());
  } catch (...) {
    Format(host, kError, "Kavren: %s failed: unknown error", where);
  }
}

int64_t DroppedLines() noexcept { return dropped.load(); }

}  // namespace HostLog
