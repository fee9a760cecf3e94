// The one bounded reader over borrowed bytes that every format cursor builds
// on. Each read either succeeds whole, filling its output and moving past
// what it read, or fails and leaves both the position and the output as they
// were. Nested structures are read through a child reader bounded to their
// length. Offsets count from the start of the reader's view; the bytes must
// outlive the reader and every child and view made from it.
//
// Long chains of reads whose failure has one meaning are written through a
// Chain (the sticky-error mode): its reads return the value, or zero once a
// read has failed, and the chain is checked once at the end.
#ifndef APKINFO_COMMON_BYTEREADER_H
#define APKINFO_COMMON_BYTEREADER_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "common/Bytes.h"

namespace apkinfo {

// A borrowed byte range; valid while the bytes it points at are.
struct Span {
  const uint8_t* data = nullptr;
  size_t size = 0;

  bool Empty() const { return size == 0; }
  std::string ToString() const { return std::string(reinterpret_cast<const char*>(data), size); }
};

// Whether two ranges hold the same bytes.
inline bool SameBytes(Span a, Span b) {
  return a.size == b.size && (a.size == 0 || memcmp(a.data, b.data, a.size) == 0);
}

class ByteReader {
 public:
  class Chain;

  ByteReader() = default;
  // Views size bytes at data (none when data is null); position 0.
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(data == nullptr ? 0 : size) {}
  explicit ByteReader(Span span) : ByteReader(span.data, span.size) {}

  // The whole view, and what is left of it.
  Span View() const { return Span{data_, size_}; }
  Span Rest() const { return Span{data_ + pos_, size_ - pos_}; }

  size_t Offset() const { return pos_; }
  size_t Size() const { return size_; }
  size_t Remaining() const { return size_ - pos_; }
  bool AtEnd() const { return pos_ == size_; }

  // The whole view, for code that indexes it itself: nothing is checked.
  const uint8_t* UnsafeData() const { return data_; }

  // Moves to an offset from the start; false (no move) past the end.
  [[nodiscard]] bool Seek(size_t offset) {
    if (offset > size_) return false;
    pos_ = offset;
    return true;
  }

  // Moves back to offset, an offset this reader has stood at (Offset()
  // taken earlier): a failed read of several fields gives its bytes back so.
  void Rewind(size_t offset) { pos_ = offset < pos_ ? offset : pos_; }

  // Moves past n bytes; false (no move) when fewer are left.
  [[nodiscard]] bool Skip(size_t n) {
    if (n > Remaining()) return false;
    pos_ += n;
    return true;
  }

  [[nodiscard]] bool ReadU8(uint8_t* v) { return ReadFixed<1>(v, [](const uint8_t* p) { return p[0]; }); }
  [[nodiscard]] bool ReadLE16(uint16_t* v) { return ReadFixed<2>(v, bytes::LoadLE16); }
  [[nodiscard]] bool ReadLE32(uint32_t* v) { return ReadFixed<4>(v, bytes::LoadLE32); }
  [[nodiscard]] bool ReadLE64(uint64_t* v) { return ReadFixed<8>(v, bytes::LoadLE64); }
  [[nodiscard]] bool ReadBE32(uint32_t* v) { return ReadFixed<4>(v, bytes::LoadBE32); }

  // Copies the next n bytes into dst.
  [[nodiscard]] bool ReadInto(void* dst, size_t n) {
    if (n > Remaining()) return false;
    if (n > 0) memcpy(dst, data_ + pos_, n);
    pos_ += n;
    return true;
  }

  // Points *view at the next n bytes, without copying.
  [[nodiscard]] bool ReadView(size_t n, const uint8_t** view) {
    if (n > Remaining()) return false;
    *view = data_ + pos_;
    pos_ += n;
    return true;
  }

  // A child reader over the next n bytes (its offsets count from their
  // start); this reader moves past them.
  [[nodiscard]] bool ReadSubReader(size_t n, ByteReader* child) {
    if (n > Remaining()) return false;
    *child = ByteReader(data_ + pos_, n);
    pos_ += n;
    return true;
  }

  // Points *span at the next n bytes, without copying.
  [[nodiscard]] bool ReadSpan(size_t n, Span* span) {
    if (n > Remaining()) return false;
    *span = Span{data_ + pos_, n};
    pos_ += n;
    return true;
  }

  // A 32-bit little-endian length, then that many bytes, into *span. On
  // failure nothing moves, also when the length itself was readable.
  [[nodiscard]] bool ReadLE32Prefixed(Span* span) {
    const size_t start = pos_;
    uint32_t n = 0;
    if (ReadLE32(&n) && ReadSpan(n, span)) return true;
    pos_ = start;
    return false;
  }

  // Points *view at the next n bytes without moving.
  [[nodiscard]] bool PeekView(size_t n, const uint8_t** view) const {
    if (n > Remaining()) return false;
    *view = data_ + pos_;
    return true;
  }

  // Lenient reads, for formats whose fields may be cut short by the end of
  // the data and are then taken as fallback (the value a short field has in
  // the format, usually 0). They never move the reader.
  uint16_t LE16AtOr(size_t offset, uint16_t fallback) const {
    return Fits(offset, 2) ? bytes::LoadLE16(data_ + offset) : fallback;
  }
  uint32_t LE32AtOr(size_t offset, uint32_t fallback) const {
    return Fits(offset, 4) ? bytes::LoadLE32(data_ + offset) : fallback;
  }

 private:
  bool Fits(size_t offset, size_t n) const { return offset <= size_ && n <= size_ - offset; }

  template <size_t N, typename T, typename Load>
  bool ReadFixed(T* v, Load load) {
    if (N > Remaining()) return false;
    *v = static_cast<T>(load(data_ + pos_));
    pos_ += N;
    return true;
  }

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
};

// The sticky-error mode over a reader: after the first read that fails,
// every read answers zero (an empty span) without moving, and ok() stays
// false; the reader is left where that read began. For records whose
// fields are read in a row and fail as one:
//   ByteReader::Chain c(reader);
//   const uint32_t id = c.LE32();
//   const Span value = c.LE32Prefixed();
//   if (!c.ok()) return ...;
class ByteReader::Chain {
 public:
  explicit Chain(ByteReader& reader) : r_(reader) {}

  // True while every read so far succeeded.
  bool ok() const { return ok_; }

  uint8_t U8() { return Read<uint8_t>(&ByteReader::ReadU8); }
  uint16_t LE16() { return Read<uint16_t>(&ByteReader::ReadLE16); }
  uint32_t LE32() { return Read<uint32_t>(&ByteReader::ReadLE32); }
  uint64_t LE64() { return Read<uint64_t>(&ByteReader::ReadLE64); }
  uint32_t BE32() { return Read<uint32_t>(&ByteReader::ReadBE32); }
  Span Bytes(size_t n) {
    Span s;
    ok_ = ok_ && r_.ReadSpan(n, &s);
    return ok_ ? s : Span();
  }
  Span LE32Prefixed() {
    Span s;
    ok_ = ok_ && r_.ReadLE32Prefixed(&s);
    return ok_ ? s : Span();
  }
  void Skip(size_t n) { ok_ = ok_ && r_.Skip(n); }

 private:
  template <typename T>
  T Read(bool (ByteReader::*read)(T*)) {
    T v = 0;
    ok_ = ok_ && (r_.*read)(&v);
    return ok_ ? v : T(0);
  }

  ByteReader& r_;
  bool ok_ = true;
};

}  // namespace apkinfo

#endif
