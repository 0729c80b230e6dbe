// What one device's context saw, in the order it saw it: the frames the
// plug-in wrote and the host calls that change what the next frame may carry.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace hostsim {

struct WrittenFrame {
  int64_t ordinal = 0;     // frames written to this device before this one
  int64_t writeNanos = 0;  // steady clock, at the entry of WriteFrame
  // Same clock: the latest of the plug-in's polls that handed out a frame
  // before this write (PollObserver.h); 0 when the polls are not seen.
  int64_t latestPollNanos = 0;
  int32_t sessionId = 0;
  int64_t firstSample = 0;
  int32_t samplesPerChannel = 0;
  std::vector<int32_t> outputIndices;
  int32_t valueCount = 0;
  std::vector<uint32_t> bits;  // the values as written, bit for bit
  bool valuesMissing = false;  // a null value pointer with a positive count
  bool overlapped = false;     // entered while another WriteFrame of this device ran
  bool afterShutdown = false;  // entered after Shutdown had returned
};

// The host called OpenSession or SoftwareStart: the sample index restarts.
struct IndexRestart {
  std::string call;
};

// The host is about to call DeclareSession with this session value.
struct SessionDeclaring {
  int32_t sessionId = 0;
};

// DeclareSession returned; the device declared this value count and sample
// period (host ticks; 0 when it set none).
struct SessionDeclared {
  int32_t valueCount = 0;
  int64_t samplePeriod = 0;
};

using DeviceEvent = std::variant<WrittenFrame, IndexRestart, SessionDeclaring, SessionDeclared>;

}  // namespace hostsim
