// The bounds-checked cursor of the signing formats: the APK Signing Block and
// its length-prefixed records (all little-endian), read from a borrowed byte
// range. A read that fails leaves the cursor where it was; lengths are checked
// against what remains before any byte is used.
#ifndef APKINFO_SIGNING_SPANCURSOR_H
#define APKINFO_SIGNING_SPANCURSOR_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "common/Bytes.h"

namespace signing {

// A borrowed byte range; valid while the bytes it points at are.
struct Span {
  const uint8_t* data = nullptr;
  size_t size = 0;

  bool Empty() const { return size == 0; }
  std::string ToString() const { return std::string(reinterpret_cast<const char*>(data), size); }
};

class SpanCursor {
 public:
  explicit SpanCursor(Span span) : span_(span) {}

  size_t Offset() const { return pos_; }
  size_t Remaining() const { return span_.size - pos_; }
  bool AtEnd() const { return pos_ == span_.size; }

  // Each reads one field and advances past it; false, cursor unchanged, when
  // fewer bytes remain than the field needs.
  bool ReadU32(uint32_t* out) {
    if (Remaining() < 4) return false;
    *out = bytes::LoadLE32(span_.data + pos_);
    pos_ += 4;
    return true;
  }
  bool ReadU64(uint64_t* out) {
    if (Remaining() < 8) return false;
    *out = bytes::LoadLE64(span_.data + pos_);
    pos_ += 8;
    return true;
  }
  bool ReadBytes(size_t n, Span* out) {
    if (n > Remaining()) return false;
    *out = Span{span_.data + pos_, n};
    pos_ += n;
    return true;
  }
  // A 32-bit length, then that many bytes. On failure nothing moves, also
  // when the length itself was readable.
  bool ReadPrefixed(Span* out) {
    size_t start = pos_;
    uint32_t n = 0;
    if (!ReadU32(&n) || !ReadBytes(n, out)) {
      pos_ = start;
      return false;
    }
    return true;
  }

 private:
  Span span_;
  size_t pos_ = 0;
};

}  // namespace signing

#endif
