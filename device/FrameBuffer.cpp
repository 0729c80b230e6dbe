/*
 * Owns one aligned block of raw values, taken in the constructor and released in the destructor.
 */
#include "device/FrameBuffer.h"

#include <new>

#include <boost/make_shared.hpp>

boost::shared_ptr<FrameBuffer> FrameBuffer::Allocate(int32_t valueCount) {
  return boost::make_shared<FrameBuffer>(valueCount);
}

FrameBuffer::FrameBuffer(int32_t valueCount) : capacity(valueCount), values(nullptr) {
  // Tested before the cast to size_t, which would turn -1 into a huge size.
  if (valueCount < 0) throw std::bad_alloc();
  if (valueCount > 0) {
    values = static_cast<uint32_t*>(
        ::operator new(sizeof(uint32_t) * static_cast<size_t>(valueCount), std::align_val_t(kAlignment)));
  }
}

FrameBuffer::~FrameBuffer() {
  // Aligned new needs the matching aligned delete.
  if (values != nullptr) ::operator delete(values, std::align_val_t(kAlignment));
}
