#include "android/StringPool.h"

#include <utility>

namespace android {

namespace {

constexpr uint32_t kUtf8Flag = 0x100;

Status Fail(const std::string& text) { return Status::Malformed(text); }

}  // namespace

bool DecodeUtf8(const uint8_t* p, size_t n, uint32_t* cp, size_t* used) {
  const uint8_t b = p[0];
  size_t len;
  uint32_t v;
  if (b < 0x80) {
    *cp = b;
    *used = 1;
    return true;
  } else if (b >= 0xc0 && b < 0xe0) {
    len = 2;
    v = b & 0x1f;
  } else if (b >= 0xe0 && b < 0xf0) {
    len = 3;
    v = b & 0x0f;
  } else if (b >= 0xf0 && b < 0xf8) {
    len = 4;
    v = b & 0x07;
  } else {
    return false;
  }
  if (n < len) return false;
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xc0) != 0x80) return false;
    v = (v << 6) | (p[i] & 0x3f);
  }
  if (v > 0x10ffff) return false;
  *cp = v;
  *used = len;
  return true;
}

Status StringPool::Load(const ByteReader& chunk) {
  *this = StringPool();
  ByteReader r = chunk;
  uint16_t type = 0, headerSize = 0;
  uint32_t size = 0, stringCount = 0, styleCount = 0, flags = 0, stringsStart = 0, stylesStart = 0;
  if (!r.ReadLE16(&type) || !r.ReadLE16(&headerSize) || !r.ReadLE32(&size) || !r.ReadLE32(&stringCount) ||
      !r.ReadLE32(&styleCount) || !r.ReadLE32(&flags) || !r.ReadLE32(&stringsStart) || !r.ReadLE32(&stylesStart))
    return Fail("a string pool cut short in its header");
  if (type != kChunkType) return Fail("no string pool where one belongs (chunk type " + std::to_string(type) + ")");
  if (headerSize < kHeaderSize || headerSize > size || size > chunk.Size())
    return Fail("a string pool whose header (" + std::to_string(headerSize) + " bytes) or size (" +
                         std::to_string(size) + ") does not fit in its " + std::to_string(chunk.Size()) + " bytes");
  // Widened: 2^32 offsets of 4 bytes do not fit in 32 bits.
  const uint64_t tables = (uint64_t{stringCount} + styleCount) * 4;
  if (tables > size - headerSize)
    return Fail("a string pool of " + std::to_string(size) + " bytes claims " + std::to_string(stringCount) +
                         " strings and " + std::to_string(styleCount) + " styles");
  ByteReader whole(chunk.UnsafeData(), size);
  if (!whole.Seek(headerSize) || !whole.ReadSubReader(static_cast<size_t>(uint64_t{stringCount} * 4), &offsets_))
    return Fail("a string pool's offsets do not fit");
  utf8_ = (flags & kUtf8Flag) != 0;
  if (stringCount > 0) {
    const uint64_t dataEnd = styleCount > 0 ? stylesStart : size;
    if (stringsStart >= size || dataEnd > size || dataEnd <= stringsStart) {
      *this = StringPool();
      return Fail("a string pool places its strings at " + std::to_string(stringsStart) + " to " +
                           std::to_string(dataEnd) + " of its " + std::to_string(size) + " bytes");
    }
    size_t bytes = static_cast<size_t>(dataEnd - stringsStart);
    if (!utf8_) bytes &= ~static_cast<size_t>(1);
    ByteReader at(chunk.UnsafeData(), size);
    if (!at.Seek(stringsStart) || !at.ReadSubReader(bytes, &data_)) {
      *this = StringPool();
      return Fail("a string pool's string data does not fit");
    }
  }
  count_ = stringCount;
  return Status::Ok();
}

bool StringPool::String(uint32_t index, std::u16string* out) const {
  out->clear();
  if (index >= count_) return false;
  const uint32_t offset = offsets_.LE32AtOr(size_t{index} * 4, 0);
  ByteReader r = data_;
  if (!r.Seek(offset)) return false;
  if (!utf8_) {
    uint16_t first = 0;
    if (!r.ReadLE16(&first)) return false;
    size_t length = first;
    if (first & 0x8000) {
      uint16_t second = 0;
      if (!r.ReadLE16(&second)) return false;
      length = (static_cast<size_t>(first & 0x7fff) << 16) | second;
    }
    // The units and the terminator after them lie in the data.
    const uint8_t* units = nullptr;
    if (length >= r.Remaining() / 2 || !r.ReadView(length * 2, &units)) return false;
    out->resize(length);
    for (size_t i = 0; i < length; ++i) (*out)[i] = static_cast<char16_t>(units[2 * i] | (units[2 * i + 1] << 8));
    return true;
  }
  // Two lengths (UTF-16 units, then bytes), each one byte or, with its high
  // bit set, two.
  size_t lengths[2];
  for (size_t& length : lengths) {
    uint8_t b = 0;
    if (!r.ReadU8(&b)) return false;
    length = b;
    if (b & 0x80) {
      if (!r.ReadU8(&b)) return false;
      length = (static_cast<size_t>(length & 0x7f) << 8) | b;
    }
  }
  const size_t units = lengths[0], byteCount = lengths[1];
  const uint8_t* p = nullptr;
  if (byteCount >= r.Remaining() || !r.ReadView(byteCount, &p)) return false;
  std::u16string text;
  text.reserve(units < byteCount ? units : byteCount);
  for (size_t i = 0; i < byteCount;) {
    uint32_t cp;
    size_t used;
    if (!DecodeUtf8(p + i, byteCount - i, &cp, &used)) return false;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      text.push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
      text.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
    } else {
      text.push_back(static_cast<char16_t>(cp));
    }
    if (text.size() > units) return false;
    i += used;
  }
  if (text.size() != units) return false;
  *out = std::move(text);
  return true;
}

}  // namespace android
