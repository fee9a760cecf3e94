// The one identity of an item: its stored data. Central entries are names
// for stored data, and any number of them may name the same bytes (many
// entries over one local header, or local headers chained through their
// extra fields onto one stream); what decoding those bytes gives depends on
// nothing but where they lie, how many there are and how they are decoded.
// Every reading keys what it extracts by this identity, so that however
// many entries name one stream it is decoded once; what a particular entry
// says of it (its declared size and CRC-32) is then judged against that one
// outcome. The local header's own offset is not part of it: chained
// headers at different offsets lead to the same data.
#ifndef APKINFO_ZIP_STOREDITEM_H
#define APKINFO_ZIP_STOREDITEM_H

#include <stddef.h>
#include <stdint.h>

#include <unordered_map>

namespace apkinfo {

struct StoredItem {
  uint64_t dataOffset = 0;  // where the stored bytes start in the source
  uint64_t length = 0;      // how many bytes are stored (the compressed size)
  uint16_t method = 0;      // how they are decoded (0 stored, 8 deflate)

  bool operator==(const StoredItem& o) const {
    return dataOffset == o.dataOffset && length == o.length && method == o.method;
  }
  bool operator!=(const StoredItem& o) const { return !(*this == o); }
};

struct StoredItemHash {
  size_t operator()(const StoredItem& s) const {
    uint64_t h = s.dataOffset * 0x9E3779B97F4A7C15ull;
    h ^= (s.length << 16 | s.method) + (h << 6) + (h >> 2);
    return static_cast<size_t>(h);
  }
};

// One entry's reading of a stored item, for a reader whose outcome depends
// on what the entry declares too: the scan's reader (zip/) fills a buffer of
// the declared size and judges the CRC-32 per entry, so entries naming one
// stored item share its outcome when they declare the same.
struct StoredReading {
  StoredItem item;
  uint32_t declaredSize = 0;
  uint32_t crc32 = 0;

  bool operator==(const StoredReading& o) const {
    return item == o.item && declaredSize == o.declaredSize && crc32 == o.crc32;
  }
};

struct StoredReadingHash {
  size_t operator()(const StoredReading& r) const {
    return StoredItemHash()(r.item) ^ ((static_cast<uint64_t>(r.declaredSize) << 32 | r.crc32) * 0xC2B2AE3D27D4EB4Full);
  }
};

// The first outcome of each stored item, for later entries naming it.
template <typename Outcome>
using StoredItemMap = std::unordered_map<StoredItem, Outcome, StoredItemHash>;

}  // namespace apkinfo

#endif
