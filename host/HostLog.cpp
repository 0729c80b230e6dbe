#include "host/HostLog.h"

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>

#include "host/PluginThread.h"

namespace HostLog {

namespace {

// Statically initialised and never destroyed: usable from any thread at any
// time, also while the library unloads.
std::mutex stateLock;  // guards held, holder and holderJoins; never held across a host call
char line[kMaxLine];   // written only by the thread that holds the log lock
bool held = false;     // the log lock, held across the host's Log: a host whose Log is not thread-safe is never
                       // entered twice at once by us
// Atomic: the thread that holds the log lock (0: none), so that the holder
// knows itself. Written under stateLock; read without it by that thread.
std::atomic<uint64_t> holder{0};
int holderJoins = 0;  // HolderJoins alive on the holder's thread
std::atomic<int64_t> dropped{0};

// The waiters' signal. Made on first use in storage of the library's own,
// never destroyed, and never on the heap: nothing of it outlives an unload.
std::condition_variable* Released() noexcept {
  alignas(std::condition_variable) static unsigned char storage[sizeof(std::condition_variable)];
  try {
    static std::condition_variable* const released = new (storage) std::condition_variable();
    return released;
  } catch (...) {
    return nullptr;
  }
}

// Holds the log lock, unless it cannot be had; then the line is dropped. A
// line logged from inside the host's Log on the same thread would overwrite
// the one the host is reading, and would deadlock: it is dropped too.
class LineLock {
 public:
  LineLock() noexcept {
    const uint64_t self = PluginThread::CurrentThreadId();
    if (holder.load() == self) return;
    std::condition_variable* const released = Released();
    if (released == nullptr) return;
    try {
      std::unique_lock<std::mutex> lock(stateLock);
      released->wait(lock, [] { return !held || holderJoins > 0; });
      if (held) return;  // the holder joins us: the line goes
      held = true;
      holder.store(self);
      owns = true;
    } catch (...) {
    }
  }
  ~LineLock() {
    if (!owns) return;
    std::condition_variable* const released = Released();
    try {
      std::lock_guard<std::mutex> lock(stateLock);
      held = false;
      holder.store(0);
    } catch (...) {
      // The lock of a few stores cannot fail in practice; should it, the
      // log lock stays taken and later lines are dropped, never blocked on.
      return;
    }
    if (released != nullptr) released->notify_all();
  }
  LineLock(const LineLock&) = delete;
  LineLock& operator=(const LineLock&) = delete;
  bool Held() const noexcept { return owns; }

 private:
  bool owns = false;
};

void WriteLocked(MocapDigitalDevice::IHostServices* host, const char* text, int32_t level) noexcept {
  try {
    host->Log(text, level);
  } catch (...) {
    // A host whose log throws has nowhere left to report to.
    dropped.fetch_add(1);
  }
}

}  // namespace

bool InsideLogOnThisThread() noexcept { return holder.load() == PluginThread::CurrentThreadId(); }

HolderJoins::HolderJoins() noexcept {
  if (!InsideLogOnThisThread()) return;
  try {
    std::lock_guard<std::mutex> lock(stateLock);
    ++holderJoins;
    active = true;
  } catch (...) {
    return;
  }
  if (std::condition_variable* released = Released()) released->notify_all();
}

HolderJoins::~HolderJoins() {
  if (!active) return;
  try {
    std::lock_guard<std::mutex> lock(stateLock);
    --holderJoins;
  } catch (...) {
  }
}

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

void CurrentDeviceException(MocapDigitalDevice::IHostServices* host, const char* device, const char* where) noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    Format(host, kError, "Kavren: device %s: %s failed: %s", device, where, e.what());
  } catch (...) {
    Format(host, kError, "Kavren: device %s: %s failed: unknown error", device, where);
  }
}

void ExceptionText::Capture() noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    std::snprintf(what, sizeof what, "%s", e.what());
  } catch (...) {
    std::snprintf(what, sizeof what, "%s", "unknown error");
  }
}

void ExceptionText::LogThrow(MocapDigitalDevice::IHostServices* host, const char* device, const char* callback,
                             const char* consequence) const noexcept {
  Format(host, kError, "Kavren: device %s: %s threw (%s); %s", device, callback, what, consequence);
}

int64_t DroppedLines() noexcept { return dropped.load(); }

}  // namespace HostLog
