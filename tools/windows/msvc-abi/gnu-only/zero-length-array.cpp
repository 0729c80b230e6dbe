// rejected: zero size arrays are an extension
// MSVC: error C2466 (cannot allocate an array of constant size 0).
#include <cstdint>

struct FrameHeader {
  int32_t valueCount;
  uint32_t values[0];
};

int32_t ValueCountOf(const FrameHeader& header) { return header.valueCount; }
