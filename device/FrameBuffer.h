// The values of one device's frame, allocated once and reused for every frame.
// Shared ownership lets a session declaration replace a device's buffer while
// a frame in flight still copies into or writes from the old one: the old
// buffer dies with the last frame that holds it.
#pragma once

#include <cstdint>

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

class FrameBuffer : private boost::noncopyable {
 public:
  // Room for `valueCount` 4-byte values, contents undefined. A negative count
  // is an allocation failure (std::bad_alloc).
  static boost::shared_ptr<FrameBuffer> Allocate(int32_t valueCount);

  explicit FrameBuffer(int32_t valueCount);
  ~FrameBuffer();

  uint32_t* Values() { return values; }
  int32_t Capacity() const { return capacity; }

 private:
  // 64-byte alignment keeps the per-frame copy away from the slow
  // source/destination offsets that unaligned heap blocks tend to fall into.
  static constexpr size_t kAlignment = 64;
  int32_t capacity;
  uint32_t* values;  // null when capacity is 0
};
