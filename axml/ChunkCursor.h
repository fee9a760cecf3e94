// The bounded cursor through which every binary XML structure is read. The
// document is borrowed for the length of one decode and never copied; all
// reads copy little-endian fields out with common/Bytes.h, so the document
// needs no alignment.
#ifndef APKINFO_AXML_CHUNKCURSOR_H
#define APKINFO_AXML_CHUNKCURSOR_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "common/Bytes.h"

// The 8 bytes that open every chunk and every tree node.
struct ChunkHeader {
  uint16_t type = 0;
  uint16_t headerSize = 0;
  uint32_t size = 0;
};

class ChunkCursor {
 public:
  // Views size bytes at data; position at the first byte. The bytes must
  // outlive every read through this cursor.
  void Reset(const uint8_t* data, size_t size) {
    data_ = data;
    size_ = data == nullptr ? 0 : size;
    pos_ = 0;
  }

  // Copies n bytes at the position into dst and advances by n; with fewer
  // than n bytes left, fails and leaves the position and dst untouched.
  bool Read(void* dst, size_t n) {
    if (n > size_ - pos_) return false;
    if (n > 0) memcpy(dst, data_ + pos_, n);
    pos_ += n;
    return true;
  }

  // The chunk header at the position, without moving; false with fewer than
  // 8 bytes left.
  bool PeekHeader(ChunkHeader* out) const {
    if (size_ - pos_ < 8) return false;
    *out = ParseHeader(data_ + pos_);
    return true;
  }

  size_t Remaining() const { return size_ - pos_; }
  size_t Position() const { return pos_; }
  size_t Size() const { return size_; }
  const uint8_t* Begin() const { return data_; }

  // Moves to an offset from begin; false (no move) past the end.
  bool Seek(size_t offset) {
    if (offset > size_) return false;
    pos_ = offset;
    return true;
  }

  static ChunkHeader ParseHeader(const uint8_t* p) {
    ChunkHeader h;
    h.type = bytes::LoadLE16(p);
    h.headerSize = bytes::LoadLE16(p + 2);
    h.size = bytes::LoadLE32(p + 4);
    return h;
  }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
};

#endif
