// The growable byte buffer in which every encoder builds its output and the
// binary XML renderer writes its text.
#ifndef APKINFO_COMMON_BYTEBUFFER_H
#define APKINFO_COMMON_BYTEBUFFER_H

#include <stddef.h>
#include <stdint.h>

namespace apkinfo {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ~ByteBuffer();
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  // Reallocates to exactly n bytes, keeping the content. False (and no change)
  // when n is below the current size. Out of memory throws std::bad_alloc and
  // leaves the buffer as it was.
  bool reserve(size_t n);

  // Appends n bytes, growing to max(size + n, 2 * capacity) when full. False
  // (nothing written) when the buffer cannot grow.
  bool append(const void* data, size_t n);

  size_t size() const { return static_cast<size_t>(end_ - begin_); }
  size_t capacity() const { return static_cast<size_t>(limit_ - begin_); }
  const uint8_t* data() const { return begin_; }
  uint8_t* data() { return begin_; }

 private:
  uint8_t* begin_ = nullptr;
  uint8_t* end_ = nullptr;
  uint8_t* limit_ = nullptr;
};

}  // namespace apkinfo

#endif
