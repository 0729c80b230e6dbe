/*
 * Scans the log for lines that begin with the device's exact prefix and parse as a drop total,
 * each match replacing the one before.
 */
#include "tools/hostsim/ReportedDrops.h"

#include <cstdio>

namespace hostsim {

std::optional<ReportedDrops> ReportedDropsOf(const std::vector<LogLine>& lines, const std::string& deviceName) {
  const std::string prefix = "Kavren: device " + deviceName + ": ";
  std::optional<ReportedDrops> found;
  for (const auto& line : lines) {
    if (line.text.compare(0, prefix.size(), prefix) != 0) continue;
    long long frames = 0;
    long long samples = 0;
    // Takes the character after "channel", since sscanf's count does not tell whether literal text
    // behind the last conversion matched.
    char end = 0;
    // The running totals ("... dropped so far") are not the final account.
    if (std::sscanf(line.text.c_str() + prefix.size(), "%lld frames dropped (%lld samples per channel%c", &frames,
                    &samples, &end) == 3 &&
        end == ')') {
      found = ReportedDrops{frames, samples};
    }
  }
  return found;
}

}  // namespace hostsim
