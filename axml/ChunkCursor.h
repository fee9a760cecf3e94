// The bounded cursor through which every binary XML structure is read: a
// ByteReader over the document, with the chunk header it opens every chunk
// and node with. The document is borrowed for the length of one decode and
// never copied; fields are copied out little-endian, so the document needs no
// alignment. A read that fails leaves the position where it was.
#ifndef APKINFO_AXML_CHUNKCURSOR_H
#define APKINFO_AXML_CHUNKCURSOR_H

#include <stddef.h>
#include <stdint.h>

#include "common/ByteReader.h"
#include "common/Bytes.h"

namespace apkinfo {

// The 8 bytes that open every chunk and every tree node.
struct ChunkHeader {
  uint16_t type = 0;
  uint16_t headerSize = 0;
  uint32_t size = 0;
};

class ChunkCursor {
 public:
  static constexpr size_t kHeaderSize = 8;

  // Views size bytes at data; position at the first byte. The bytes must
  // outlive every read through this cursor.
  void Reset(const uint8_t* data, size_t size) { reader_ = ByteReader(data, size); }

  // Copies n bytes at the position into dst and advances by n; with fewer
  // than n bytes left, fails and leaves the position and dst untouched.
  [[nodiscard]] bool Read(void* dst, size_t n) { return reader_.ReadInto(dst, n); }

  // Points *view at the n bytes at the position and advances by n; with
  // fewer left, fails and moves nothing.
  [[nodiscard]] bool ReadView(size_t n, const uint8_t** view) { return reader_.ReadView(n, view); }

  // Points *view at the n bytes at the position without moving; false with
  // fewer left.
  [[nodiscard]] bool PeekView(size_t n, const uint8_t** view) const { return reader_.PeekView(n, view); }

  // Advances by n; with fewer than n bytes left, fails and moves nothing.
  [[nodiscard]] bool Skip(size_t n) { return reader_.Skip(n); }

  // The chunk header at the position, without moving; false with fewer than
  // 8 bytes left.
  [[nodiscard]] bool PeekHeader(ChunkHeader* out) const {
    const uint8_t* p;
    if (!reader_.PeekView(kHeaderSize, &p)) return false;
    *out = ParseHeader(p);
    return true;
  }

  size_t Remaining() const { return reader_.Remaining(); }
  size_t Position() const { return reader_.Offset(); }
  size_t Size() const { return reader_.Size(); }
  // The whole document, for the string pool's lookups, which bound themselves.
  const uint8_t* Begin() const { return reader_.UnsafeData(); }

  // Moves to an offset from begin; false (no move) past the end.
  [[nodiscard]] bool Seek(size_t offset) { return reader_.Seek(offset); }

  // The header in 8 bytes the caller has bounded.
  static ChunkHeader ParseHeader(const uint8_t* p) {
    ChunkHeader h;
    h.type = bytes::LoadLE16(p);
    h.headerSize = bytes::LoadLE16(p + 2);
    h.size = bytes::LoadLE32(p + 4);
    return h;
  }

 private:
  ByteReader reader_;
};

}  // namespace apkinfo

#endif
