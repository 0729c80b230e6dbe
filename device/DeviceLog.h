// A device's lines in the host's log, "Kavren: device <name>: <text>": a
// fault of each kind logged the first time only (later times cost no
// formatting), and nothing at all once the device's cycle is closed, so a
// thread of ours still finishing with the device after Shutdown (the one
// whose callback ran it) logs nothing more. Any thread; never throws, never
// allocates.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "device/Cycle.h"
#include "device/DeviceFaults.h"
#include "host/HostInterfaces.h"

class DeviceLog : private boost::noncopyable {
 public:
  // `name` must outlive the log (the device's own).
  DeviceLog(MocapDigitalDevice::IHostServices* host, const std::string& name,
            boost::shared_ptr<const Cycle> cycle) noexcept
      : host(host), name(name), cycle(std::move(cycle)) {}

  // The host for the device's lines; null once the cycle is closed.
  MocapDigitalDevice::IHostServices* Host() const noexcept { return cycle->Closed() ? nullptr : host; }
  const std::string& Name() const noexcept { return name; }
  // True the first time `fault` happens on this device (see FaultsOnce).
  bool FirstOf(DeviceFault fault) noexcept { return faults.First(fault); }

  // The first time of `fault`: at level 3, for what is lost or wrong.
#if defined(__GNUC__)
  __attribute__((format(printf, 3, 4)))
#endif
  void ReportFault(DeviceFault fault, const char* format, ...) noexcept;
  void ReportFaultV(DeviceFault fault, const char* format, va_list arguments) noexcept;
  // The first time of `fault`: at level 1, for what loses nothing (a buffer
  // grown for a frame delivered whole).
#if defined(__GNUC__)
  __attribute__((format(printf, 3, 4)))
#endif
  void NoteOnce(DeviceFault fault, const char* format, ...) noexcept;

 private:
  MocapDigitalDevice::IHostServices* const host;
  const std::string& name;
  // Never changes; shared with the lifecycle, which alone moves it on.
  const boost::shared_ptr<const Cycle> cycle;
  FaultsOnce faults;
};
