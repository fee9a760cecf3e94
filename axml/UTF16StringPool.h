// The string pool of a binary XML document: every name and text of the tree
// is stored here once and referred to by index. Only the offset table is
// copied; the strings are read from the document on each lookup, always as
// UTF-16 with a 16-bit length, whatever the pool's flags say.
#ifndef APKINFO_AXML_UTF16STRINGPOOL_H
#define APKINFO_AXML_UTF16STRINGPOOL_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "axml/ChunkCursor.h"
#include "axml/WideText.h"

namespace apkinfo {

// How a lookup went; only kOk and the two empty-text cases succeed.
enum class StringStatus {
  kOk,
  kNoSuchIndex,    // no table, or index >= count: output untouched
  kOffsetOutside,  // the entry's length field is not in the document: empty text
  kUnitsPastEnd,   // the entry's units run past the document: empty text
};

// The pool header fields as the last successful read saw them.
struct StringPoolHeader {
  size_t chunkOffset = 0;
  uint16_t headerSize = 0;
  uint32_t size = 0;
  uint32_t stringCount = 0;
  uint32_t styleCount = 0;
  uint32_t flags = 0;
  uint32_t stringsStart = 0;
  uint32_t stylesStart = 0;
  bool sizeOutside = false;  // chunk start + size lay outside the document
};

class UTF16StringPool {
 public:
  static constexpr uint16_t kChunkType = 0x0001;
  static constexpr uint32_t kUTF8Flag = 0x100;
  static constexpr size_t kHeaderBytes = 28;
  static constexpr size_t kWholeString = 65535;

  // How a pool chunk read.
  enum class ReadStatus { kOk, kHeaderTooShort, kWrongType, kOffsetsPastEnd };

  // Reads the pool chunk at the cursor's position and keeps the cursor's
  // document as the source of every string. Success moves to chunk start +
  // size when that lies in the document, else to just after the offset
  // table. Failure keeps the previous pool: with fewer than 28 bytes
  // (kHeaderTooShort) the cursor does not move; a wrong type, or an offset
  // table that does not fit, leaves it just after the 28-byte header and
  // allocates nothing.
  [[nodiscard]] ReadStatus Read(ChunkCursor& cursor);

  // The text at index: the units before the first zero unit, at most len.
  // False (out untouched) when the index is out of range; an entry outside
  // the document gives empty text and true.
  bool GetString(uint32_t index, WideText* out) const {
    return Lookup(index, out, kWholeString) != StringStatus::kNoSuchIndex;
  }

  // GetString that keeps at most limit units of the text and tells why a
  // text came out empty.
  StringStatus Lookup(uint32_t index, WideText* out, size_t limit) const;

  // Lookup's status and the length of the text it would give (*n; 0 for the
  // empty-text cases, untouched for kNoSuchIndex), without copying it.
  StringStatus Measure(uint32_t index, size_t limit, size_t* n) const;

  // Lookup's status alone.
  StringStatus Check(uint32_t index) const {
    const uint8_t* units = nullptr;
    size_t len = 0;
    return Locate(index, &units, &len);
  }

  // One pass over the whole table: the longest length field of the strings
  // that lie in the document (no lookup gives a longer text), and whether
  // every string does (then a lookup fails only for an index past count()).
  struct Survey {
    size_t longest = 0;
    bool allInside = true;
  };
  Survey Surveyed() const;

  // Back to the unread state: no table, count and stringsOffset 0.
  void Clear();

  uint32_t count() const { return count_; }
  uint32_t stringsOffset() const { return stringsOffset_; }
  const StringPoolHeader& header() const { return header_; }

 private:
  // Where the units of string index lie (*units, *len as stored) when kOk.
  StringStatus Locate(uint32_t index, const uint8_t** units, size_t* len) const {
    if (index >= count_ || index >= offsets_.size()) return StringStatus::kNoSuchIndex;
    const uint32_t p = stringsOffset_ + offsets_[index];
    if (p >= docSize_ || docSize_ - p < 2) return StringStatus::kOffsetOutside;
    *len = static_cast<size_t>(doc_[p]) | static_cast<size_t>(doc_[p + 1]) << 8;
    if (2 * *len > docSize_ - p - 2) return StringStatus::kUnitsPastEnd;
    *units = doc_ + p + 2;
    return StringStatus::kOk;
  }

  const uint8_t* doc_ = nullptr;
  size_t docSize_ = 0;
  uint32_t count_ = 0;
  uint32_t stringsOffset_ = 0;
  std::vector<uint32_t> offsets_;
  StringPoolHeader header_;
};

}  // namespace apkinfo

#endif
