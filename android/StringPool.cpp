/*
 * Load checks a pool's header, offset table and string data range, then keeps borrowed views of
 * the last two. String and DeclaredLength both find their string through StringAt, which turns an
 * index into a reader placed at that string's length prefix. From there the UTF-8 flag stored by
 * Load picks the form of the lengths and text. UTF-8 text goes through DecodeUTF8 and comes out as
 * UTF-16 units. Load has to succeed first, since an empty pool refuses every index.
 */
#include "android/StringPool.h"

#include <utility>

#include "common/Diagnostics.h"

namespace apkinfo {

namespace {

constexpr uint32_t kUTF8Flag = 0x100;

Status Fail(const std::string& text) { return Status::Malformed(text); }

}  // namespace

// The lead byte gives the length and the top bits, and each continuation byte adds six more. For
// E2 82 AC, v goes 0x2, 0x82, 0x20AC, with a length of 3. n must be at least 1, because p[0] is
// read before n is tested. On false, cp and used are left untouched.
bool DecodeUTF8(const uint8_t* p, size_t n, uint32_t* cp, size_t* used) {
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
  // Four bytes carry 21 bits, so F4 90 80 80 would give 0x110000. The bound also keeps String's
  // surrogate arithmetic within its two ranges of 0x400 values.
  if (v > 0x10ffff) return false;
  *cp = v;
  *used = len;
  return true;
}

// The pool is emptied first and its members are set only after the last check, so a failure at any
// step leaves Count() at 0.
Status StringPool::Load(const ByteReader& chunk, size_t at, Rules rules) {
  *this = StringPool();
  const std::string where = "the string pool at offset " + HexText(at);
  ByteReader r = chunk;
  uint16_t type = 0, headerSize = 0;
  uint32_t size = 0, stringCount = 0, styleCount = 0, flags = 0, stringsStart = 0, stylesStart = 0;
  if (!r.ReadLE16(&type) || !r.ReadLE16(&headerSize) || !r.ReadLE32(&size))
    return Fail(where + " is cut short in its header");
  if (type != kChunkType) return Fail("no string pool where one belongs (chunk type " + std::to_string(type) + ")");
  if (headerSize < kHeaderSize) return Fail(where + " has a header of " + std::to_string(headerSize) + " bytes");
  // Both bounds are needed below: size - headerSize must not wrap, and the views of size bytes
  // must stay inside the chunk.
  if (headerSize > size || size > chunk.Size())
    return Fail(where + " (header size " + std::to_string(headerSize) + ", size " + std::to_string(size) +
                ") does not fit in its " + std::to_string(chunk.Size()) + " bytes");
  // The rest of the header lies in the chunk (checked above).
  ByteReader::Chain header(r);
  stringCount = header.LE32();
  styleCount = header.LE32();
  flags = header.LE32();
  stringsStart = header.LE32();
  stylesStart = header.LE32();
  if (!header.ok()) return Fail(where + " is cut short in its header");
  // Widened: 2^32 offsets of 4 bytes do not fit in 32 bits.
  const uint64_t tables = (uint64_t{stringCount} + styleCount) * 4;
  if (tables > size - headerSize)
    return Fail(where + " holds " + std::to_string(stringCount) + " string and " + std::to_string(styleCount) +
                " style offsets, more than its " + std::to_string(size) + " bytes");
  ByteReader whole(chunk.UnsafeData(), size);
  ByteReader offsets;
  // The table is sought at headerSize, not kHeaderSize, so a longer header is skipped. Style
  // offsets count towards the space check but are not kept.
  if (!whole.Seek(headerSize) || !whole.ReadSubReader(static_cast<size_t>(uint64_t{stringCount} * 4), &offsets))
    return Fail(where + ": its offsets do not fit");
  const bool utf8 = (flags & kUTF8Flag) != 0;
  ByteReader data;
  if (stringCount > 0) {
    // Style data, when there is any, ends the strings. With stringsStart 40, stylesStart 80 and
    // size 100, the string data is 40 bytes; with no styles it is 60.
    const uint64_t dataEnd = styleCount > 0 ? stylesStart : size;
    if (stringsStart >= size || dataEnd > size || dataEnd <= stringsStart)
      return Fail(where + " places its strings at " + std::to_string(stringsStart) + " to " +
                  std::to_string(dataEnd) + " of its " + std::to_string(size) + " bytes");
    size_t bytes = static_cast<size_t>(dataEnd - stringsStart);
    // An odd last byte is no whole unit: 41 bytes become 40, so the terminator test below looks at
    // the last full unit.
    if (!utf8) bytes &= ~static_cast<size_t>(1);
    ByteReader from(chunk.UnsafeData(), size);
    if (!from.Seek(stringsStart) || !from.ReadSubReader(bytes, &data)) return Fail(where + ": its string data does not fit");
    if (rules == Rules::kXMLTree) {
      // Android refuses a pool whose string data does not end in a zero.
      const size_t unit = utf8 ? 1 : 2;
      if (bytes < unit) return Fail(where + " has no room for its strings");
      const bool terminated = utf8 ? data.UnsafeData()[bytes - 1] == 0 : data.LE16AtOr(bytes - 2, 1) == 0;
      if (!terminated) return Fail(where + ": the last string is not terminated");
    }
  }
  offsets_ = offsets;
  data_ = data;
  count_ = stringCount;
  utf8_ = utf8;
  alignUnits_ = rules == Rules::kXMLTree;
  return Status::Ok();
}

// The reader runs to the end of the pool's string data, not of this string, so callers must bound
// the string by its own length.
bool StringPool::StringAt(uint32_t index, ByteReader* r) const {
  if (index >= count_) return false;
  size_t offset = offsets_.LE32AtOr(size_t{index} * 4, 0);
  if (!utf8_ && alignUnits_) offset &= ~static_cast<size_t>(1);
  *r = data_;
  return r->Seek(offset);
}

bool StringPool::DeclaredLength(uint32_t index, size_t* length) const {
  ByteReader r;
  if (!StringAt(index, &r)) return false;
  if (!utf8_) {
    uint16_t first = 0, second = 0;
    // The length and one unit after it lie in the data.
    if (r.Remaining() < 4 || !r.ReadLE16(&first)) return false;
    *length = first;
    // The high bit marks a two-unit length, high part first: 0x8001 then 0x0002 gives 65538.
    if (first & 0x8000) *length = (static_cast<size_t>(first & 0x7fff) << 16) | (r.ReadLE16(&second) ? second : 0);
    return true;
  }
  uint8_t first = 0, second = 0;
  // Two bytes are needed even for a short length, as the second then begins the byte count that
  // follows it. In the long form, 0x81 0x05 gives 261.
  if (r.Remaining() < 2 || !r.ReadU8(&first) || !r.ReadU8(&second)) return false;
  *length = first & 0x80 ? (static_cast<size_t>(first & 0x7f) << 8) | second : first;
  return true;
}

bool StringPool::String(uint32_t index, std::u16string* out) const {
  out->clear();
  ByteReader r;
  if (!StringAt(index, &r)) return false;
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
    // With 10 bytes left, a length of 4 passes and 5 fails, since 5 would leave no unit after the
    // text. Testing before the resize keeps a huge declared length from allocating memory.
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
  // Equality is refused too, which leaves a byte after the text for the terminator; its value is
  // not examined.
  if (byteCount >= r.Remaining() || !r.ReadView(byteCount, &p)) return false;
  std::u16string text;
  // A UTF-8 byte yields at most one UTF-16 unit, so the smaller of the two declared lengths is
  // enough to reserve.
  text.reserve(units < byteCount ? units : byteCount);
  for (size_t i = 0; i < byteCount;) {
    uint32_t cp;
    size_t used;
    if (!DecodeUTF8(p + i, byteCount - i, &cp, &used)) return false;
    // Code points past the first 65536 take a surrogate pair: U+1F600 leaves 0xF600, which splits
    // into 0xD83D and 0xDE00.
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
  // The loop has already stopped text that runs long; this catches text that falls short. out
  // stays empty until both have passed.
  if (text.size() != units) return false;
  *out = std::move(text);
  return true;
}

}  // namespace apkinfo

