#include "common/ByteBuffer.h"

#include <string.h>

#include <new>

namespace apkinfo {

ByteBuffer::~ByteBuffer() { delete[] begin_; }

bool ByteBuffer::reserve(size_t n) {
  size_t used = size();
  if (n < used) return false;
  uint8_t* block = new uint8_t[n];
  if (used > 0) memcpy(block, begin_, used);
  delete[] begin_;
  begin_ = block;
  end_ = block + used;
  limit_ = block + n;
  return true;
}

bool ByteBuffer::append(const void* data, size_t n) {
  if (n > static_cast<size_t>(limit_ - end_)) {
    size_t used = size();
    if (n > SIZE_MAX - used) return false;
    size_t grown = capacity() > SIZE_MAX / 2 ? SIZE_MAX : 2 * capacity();
    if (!reserve(used + n > grown ? used + n : grown)) return false;
  }
  if (n > 0) {
    memcpy(end_, data, n);
    end_ += n;
  }
  return true;
}

}  // namespace apkinfo
