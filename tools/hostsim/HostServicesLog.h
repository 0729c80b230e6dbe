// The host's services: the log the plug-in writes to, and the clock rates.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

#include "host/HostInterfaces.h"

namespace hostsim {

struct LogLine {
  int32_t level = 0;
  std::string text;
  int64_t steadyNanos = 0;
};

class HostServicesLog final : public MocapDigitalDevice::IHostServices {
 public:
  static constexpr uint32_t kTickRate = 135000000;
  static constexpr int32_t kStartValue = 0;

  // `echo` (may be null) gets every line as it arrives.
  explicit HostServicesLog(std::ostream* echo) : echo_(echo) {}

  void Log(const char* text, int32_t level) override;
  uint32_t TickRate() override { return kTickRate; }
  int32_t StartValue() override { return kStartValue; }

  std::vector<LogLine> Lines() const;
  // The lines from the `first`-th on (0-based), for a writer that keeps up.
  std::vector<LogLine> LinesFrom(size_t first) const;

 private:
  std::ostream* const echo_;
  mutable std::mutex linesLock_;  // guards lines_ and writes to echo_
  std::vector<LogLine> lines_;
};

std::string LogLevelName(int32_t level);

}  // namespace hostsim
