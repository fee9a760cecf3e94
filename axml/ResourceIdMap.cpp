#include "axml/ResourceIdMap.h"

#include <algorithm>

#include "common/Bytes.h"

namespace apkinfo {

ResourceIdMap::ReadStatus ResourceIdMap::Read(ChunkCursor& cursor) {
  ChunkHeader h;
  uint8_t raw[8];
  if (!cursor.Read(raw, sizeof raw)) return ReadStatus::kHeaderTooShort;
  h = ChunkCursor::ParseHeader(raw);
  // A size below headerSize wraps to a huge count; the data runs out first.
  const uint32_t count = static_cast<uint32_t>(h.size - h.headerSize) / 4;
  const size_t fits = cursor.Remaining() / 4;
  std::vector<std::pair<int32_t, int32_t>> read;
  read.reserve(count < fits ? count : fits);
  bool whole = true;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t id[4];
    if (!cursor.Read(id, sizeof id)) {
      whole = false;
      break;
    }
    read.emplace_back(static_cast<int32_t>(bytes::LoadLE32(id)), static_cast<int32_t>(i));
  }
  // Stable, so that of equal identifiers the first position comes first and
  // is the one kept.
  std::stable_sort(read.begin(), read.end(),
                   [](const std::pair<int32_t, int32_t>& a, const std::pair<int32_t, int32_t>& b) {
                     return a.first < b.first;
                   });
  read.erase(std::unique(read.begin(), read.end(),
                         [](const std::pair<int32_t, int32_t>& a, const std::pair<int32_t, int32_t>& b) {
                           return a.first == b.first;
                         }),
             read.end());
  entries_.swap(read);
  return whole ? ReadStatus::kOk : ReadStatus::kIdentifiersPastEnd;
}

int32_t ResourceIdMap::Find(int32_t identifier) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), identifier,
                             [](const std::pair<int32_t, int32_t>& e, int32_t id) { return e.first < id; });
  if (it == entries_.end() || it->first != identifier) return -1;
  return it->second;
}

}  // namespace apkinfo
