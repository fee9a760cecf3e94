// The resource-identifier map of a binary XML document: which attribute
// resource identifier stands at which position, so that an attribute
// reference can be named by the pool string at that position.
#ifndef APKINFO_AXML_RESOURCEIDMAP_H
#define APKINFO_AXML_RESOURCEIDMAP_H

#include <stdint.h>

#include <utility>
#include <vector>

#include "axml/ChunkCursor.h"

namespace apkinfo {

class ResourceIdMap {
 public:
  static constexpr uint16_t kChunkType = 0x0180;

  // How a map chunk read.
  enum class ReadStatus { kOk, kHeaderTooShort, kIdentifiersPastEnd };

  // Replaces the map with the map chunk at the cursor: its 8-byte header, then
  // (size - headerSize) / 4 identifiers (unsigned difference) from the byte
  // after that header. kHeaderTooShort with fewer than 8 bytes (nothing
  // moved, the map as it was); kIdentifiersPastEnd when the identifiers run
  // out: the position is then after the last whole one and the entries read
  // so far stay.
  [[nodiscard]] ReadStatus Read(ChunkCursor& cursor);

  // The position of the identifier's first occurrence, or -1.
  int32_t Find(int32_t identifier) const;

  void Clear() { std::vector<std::pair<int32_t, int32_t>>().swap(entries_); }
  size_t size() const { return entries_.size(); }

 private:
  // Sorted by identifier, one entry per identifier: its first position.
  std::vector<std::pair<int32_t, int32_t>> entries_;
};

}  // namespace apkinfo

#endif
