/*
 * Asks the operating system for the process's user and kernel times and adds them up in
 * nanoseconds, giving 0 when the call fails.
 */
#include "tools/hostsim/ProcessCpuTime.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#endif

namespace hostsim {

#if defined(_WIN32)

int64_t ProcessCpuNanos() {
  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  // FILETIME counts units of 100 ns in two 32-bit halves: high 1, low 0 is 4294967296 units, about
  // 429 s.
  auto hundreds = [](const FILETIME& t) { return (static_cast<int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  return (hundreds(kernel) + hundreds(user)) * 100;
}

#else

int64_t ProcessCpuNanos() {
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  auto nanos = [](const timeval& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + static_cast<int64_t>(t.tv_usec) * 1000;
  };
  return nanos(usage.ru_utime) + nanos(usage.ru_stime);
}

#endif

}  // namespace hostsim
