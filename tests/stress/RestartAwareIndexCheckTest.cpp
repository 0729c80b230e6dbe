#include "tests/stress/RestartAwareIndexCheck.h"

#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

// Events, separated by spaces: "B" and "E" begin and end a restart; "W0/27"
// writes a frame starting at 0 with 27 samples per channel; "S0/27" only
// begins that write and "F" finishes it.
struct Case {
  const char* name;
  const char* events;
  int faultyWrite;  // 0-based write that must be flagged, -1 for none
};

int FirstFlaggedWrite(const std::string& events) {
  RestartAwareIndexCheck check;
  std::istringstream in(events);
  std::string event;
  int writes = 0;
  while (in >> event) {
    if (event == "B") {
      check.RestartBegins();
    } else if (event == "E") {
      check.RestartEnds();
    } else if (event == "F") {
      check.WriteEnds();
    } else {
      const size_t slash = event.find('/');
      const int64_t first = std::stoll(event.substr(1, slash - 1));
      const int32_t samples = std::stoi(event.substr(slash + 1));
      if (!check.WriteBegins(first, samples).empty()) return writes;
      ++writes;
      if (event[0] == 'W') check.WriteEnds();
    }
  }
  return -1;
}

TEST(RestartAwareIndexCheck, FlagsOnlyWhatNoTimingExplains) {
  const Case cases[] = {
      {"continuous", "W0/2 W2/2 W4/2", -1},
      {"a gap", "W0/2 W2/2 W5/2", 2},
      {"an overlap", "W0/2 W2/2 W3/2", 2},
      {"a first frame not at 0", "W4/2", 0},
      {"frames of no samples", "W0/0 W0/0 W0/3 W3/3", -1},
      {"a restart honoured", "W0/2 W2/2 B E W0/2 W2/2", -1},
      {"a restart still running", "W0/2 B W2/2 W0/2 E W2/2", -1},
      {"a restart with no cause", "W0/2 W2/2 W0/2", 2},
      {"one frame in flight continues", "W0/2 B E W2/2 W0/2", -1},
      {"but not two", "W0/2 B E W2/2 W4/2", 2},
      {"a restart used up long ago", "W0/2 B E W0/2 W2/2 W4/2 W0/2", 4},
      {"a restart during a write at 0 restarts the next frame", "S0/2 B E F W0/2 W2/2", -1},
      {"which may not go on", "S0/2 B E F W2/2", 1},
      {"a restart after a frame that went on", "W0/2 W2/2 B E W4/2 W6/2", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(FirstFlaggedWrite(c.events), c.faultyWrite) << c.name << ": " << c.events;
}

}  // namespace
