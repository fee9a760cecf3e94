// The one bounded reader over borrowed bytes that every format cursor builds
// on. Each read either succeeds whole, filling its output and moving past
// what it read, or fails and leaves both the position and the output as they
// were. Nested structures are read through a child reader bounded to their
// length. Offsets count from the start of the reader's view; the bytes must
// outlive the reader and every child and view made from it.
#ifndef APKINFO_COMMON_BYTEREADER_H
#define APKINFO_COMMON_BYTEREADER_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "common/Bytes.h"

class ByteReader {
 public:
  ByteReader() = default;
  // Views size bytes at data (none when data is null); position 0.
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(data == nullptr ? 0 : size) {}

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

#endif
