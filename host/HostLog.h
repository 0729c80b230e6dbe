// How the plug-in talks to the host's log, and the one place where failures
// are kept from crossing into the host.
#pragma once

#include <cstdint>
#include <string>

#include "host/HostInterfaces.h"

namespace HostLog {

constexpr int32_t kInfo = 1;
constexpr int32_t kError = 3;

// Informational trace lines are a build-time switch, and it is off.
constexpr bool verboseTrace = false;

// Writes one line; does nothing without a host. Never throws.
void Write(ViconDigitalDevice::IHostServices* host, const std::string& text, int32_t level) noexcept;

inline void Trace(ViconDigitalDevice::IHostServices* host, const char* text) noexcept {
  if (verboseTrace) Write(host, text, kInfo);
}

// Logs the exception in flight at level 3 as "<where> failed: <what>". Call it
// only from inside a catch block.
void CurrentException(ViconDigitalDevice::IHostServices* host, const char* where) noexcept;

}  // namespace HostLog

// Runs `body` and turns any exception into one level-3 log line, so that no
// exception leaves an export or an IDevice operation. Returns `onFailure` when
// the body threw.
template <typename Result, typename Body>
Result GuardedCall(ViconDigitalDevice::IHostServices* host, const char* where, Result onFailure,
                   Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    HostLog::CurrentException(host, where);
    return onFailure;
  }
}

template <typename Body>
void GuardedCall(ViconDigitalDevice::IHostServices* host, const char* where, Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    HostLog::CurrentException(host, where);
  }
}

// Releases a result handle the caller does not read.
inline void ReleaseResult(ViconDigitalDevice::IHostResult* result) {
  if (result != nullptr) result->Release();
}
