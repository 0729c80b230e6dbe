#include "device/FrameBuffer.h"

#include <new>

#include <boost/make_shared.hpp>

boost::shared_ptr<FrameBuffer> FrameBuffer::Allocate(int32_t valueCount) {
  return boost::make_shared<FrameBuffer>(valueCount);
}

FrameBuffer::FrameBuffer(int32_t valueCount) : capacity_(valueCount), values_(nullptr) {
  if (valueCount < 0) throw std::bad_alloc();
  if (valueCount > 0) {
    values_ = static_cast<uint32_t*>(::operator new(sizeof(uint32_t) * static_cast<size_t>(valueCount),
                                                    std::align_val_t(kAlignment)));
  }
}

FrameBuffer::~FrameBuffer() {
  if (values_ != nullptr) ::operator delete(values_, std::align_val_t(kAlignment));
}
