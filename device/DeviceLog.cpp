/*
 * Formats a device's message into one host log line, once the fault's bit has let its first
 * occurrence through.
 */
#include "device/DeviceLog.h"

#include <cstdarg>
#include <cstdio>

#include "host/HostLog.h"

namespace {

void DeviceLine(MocapDigitalDevice::IHostServices* host, int32_t level, const std::string& name, const char* format,
                va_list arguments) noexcept {
  if (host == nullptr) return;
  char detail[256];
  // Cuts the text to 255 characters plus the terminator, so no allocation is needed.
  std::vsnprintf(detail, sizeof detail, format, arguments);
  HostLog::Format(host, level, "Kavren: device %s: %s", name.c_str(), detail);
}

}  // namespace

void DeviceLog::ReportFault(DeviceFault fault, const char* format, ...) noexcept {
  va_list arguments;
  va_start(arguments, format);
  ReportFaultV(fault, format, arguments);
  va_end(arguments);
}

void DeviceLog::ReportFaultV(DeviceFault fault, const char* format, va_list arguments) noexcept {
  // The fault is marked before the host is looked up, so an occurrence without a host still uses
  // up its one line.
  if (faults.First(fault)) DeviceLine(Host(), HostLog::kError, name, format, arguments);
}

void DeviceLog::NoteOnce(DeviceFault fault, const char* format, ...) noexcept {
  if (!faults.First(fault)) return;
  va_list arguments;
  va_start(arguments, format);
  DeviceLine(Host(), HostLog::kInfo, name, format, arguments);
  va_end(arguments);
}
