// How the plug-in talks to the host's log, and the one place where failures
// are kept from crossing into the host.
//
// Reporting never throws and never allocates: a line is formatted into one
// preallocated buffer and written while the plug-in's one log lock is held,
// so the plug-in's threads enter the host's Log one at a time (a host whose
// Log is not thread-safe is never entered twice at once by us). A line that
// cannot be written (the lock failed, the host's Log threw, or the host's
// Log called back into a log of ours on the same thread) is dropped and
// counted. A thread that waits for the lock while its holder joins threads
// (see HolderJoins) drops its line too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/HostInterfaces.h"

namespace HostLog {

constexpr int32_t kInfo = 1;
constexpr int32_t kError = 3;

// Informational trace lines are a build-time switch, and it is off.
constexpr bool verboseTrace = false;

// Longest line written whole; longer ones are cut. Device names of 64 KiB fit.
constexpr size_t kMaxLine = size_t{128} * 1024;

// Writes one line; does nothing without a host.
void Write(MocapDigitalDevice::IHostServices* host, const char* text, int32_t level) noexcept;

// Formats one line as printf does and writes it.
#if defined(__GNUC__)
__attribute__((format(printf, 3, 4)))
#endif
void Format(MocapDigitalDevice::IHostServices* host, int32_t level, const char* format, ...) noexcept;

inline void Trace(MocapDigitalDevice::IHostServices* host, const char* text) noexcept {
  if (verboseTrace) Write(host, text, kInfo);
}

// Logs the exception in flight at level 3 as "Kavren: <where> failed: <what>".
// Call it only from inside a catch block.
void CurrentException(MocapDigitalDevice::IHostServices* host, const char* where) noexcept;

// The same for an operation of one device, which the line names, as a lab
// with several devices must know which one it was:
// "Kavren: device <name>: <where> failed: <what>".
void CurrentDeviceException(MocapDigitalDevice::IHostServices* host, const char* device, const char* where) noexcept;

// The exception in flight, described inside its catch block and logged
// later, once the caller has left the host's call that threw: nothing of
// ours waits for the log lock while a call on a context is registered, as
// an Attach may be waiting for that call to end.
class ExceptionText {
 public:
  // Only from inside a catch block.
  void Capture() noexcept;
  // A callback of the host's that threw, at level 3:
  // "Kavren: device <name>: <callback> threw (<what>); <consequence>".
  void LogThrow(MocapDigitalDevice::IHostServices* host, const char* device, const char* callback,
                const char* consequence) const noexcept;

 private:
  char what[256] = {};
};

// Lines dropped since the library was loaded.
int64_t DroppedLines() noexcept;

// The calling thread is inside the host's Log through us, holding the log
// lock.
bool InsideLogOnThisThread() noexcept;

// While it lives, and only when its thread holds the log lock (a Shutdown
// or an Attach the host runs from inside its Log), other threads drop the
// line they wait to write instead of waiting: the holder waits for them.
class HolderJoins {
 public:
  HolderJoins() noexcept;
  ~HolderJoins();
  HolderJoins(const HolderJoins&) = delete;
  HolderJoins& operator=(const HolderJoins&) = delete;

 private:
  bool active = false;
};

}  // namespace HostLog

// Runs `body` and turns any exception into one level-3 log line, so that no
// exception leaves an export or an IDevice operation. Returns `onFailure` when
// the body threw.
template <typename Result, typename Body>
Result GuardedCall(MocapDigitalDevice::IHostServices* host, const char* where, Result onFailure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    HostLog::CurrentException(host, where);
    return onFailure;
  }
}

template <typename Body>
void GuardedCall(MocapDigitalDevice::IHostServices* host, const char* where, Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    HostLog::CurrentException(host, where);
  }
}

// GuardedCall for an operation of the device named `device`.
template <typename Body>
void GuardedDeviceCall(MocapDigitalDevice::IHostServices* host, const char* device, const char* where,
                       Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    HostLog::CurrentDeviceException(host, device, where);
  }
}

// Releases a result handle the caller does not read.
inline void ReleaseResult(MocapDigitalDevice::IHostResult* result) {
  if (result != nullptr) result->Release();
}
