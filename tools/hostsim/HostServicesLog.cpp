/*
 * Receives the plug-in's log lines, stamps them with steady time, and echoes and stores them under
 * one lock; readers get copies.
 */
#include "tools/hostsim/HostServicesLog.h"

#include <chrono>
#include <ostream>

namespace hostsim {

std::string LogLevelName(int32_t level) {
  if (level == 1) return "info";
  if (level == 3) return "error";
  return "level " + std::to_string(level);
}

void HostServicesLog::Log(const char* text, int32_t level) {
  LogLine line;
  line.level = level;
  line.text = text != nullptr ? text : "(null)";
  // Taken before the lock, so waiting for it does not shift the time; lines from two threads may
  // therefore be stored slightly out of time order.
  line.steadyNanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  std::lock_guard<std::mutex> lock(linesLock_);
  // Must precede the move below, which takes the text away.
  if (echo_ != nullptr) *echo_ << "plug-in log [" << LogLevelName(level) << "] " << line.text << "\n";
  lines_.push_back(std::move(line));
}

std::vector<LogLine> HostServicesLog::Lines() const {
  std::lock_guard<std::mutex> lock(linesLock_);
  return lines_;
}

std::vector<LogLine> HostServicesLog::LinesFrom(size_t first) const {
  std::lock_guard<std::mutex> lock(linesLock_);
  if (first >= lines_.size()) return {};
  return std::vector<LogLine>(lines_.begin() + static_cast<std::ptrdiff_t>(first), lines_.end());
}

}  // namespace hostsim
