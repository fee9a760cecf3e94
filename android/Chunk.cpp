#include "android/Chunk.h"

#include "common/Diagnostics.h"

namespace apkinfo {

std::string ChunkWhat(const ByteReader& r, size_t at, const char* what) {
  std::string text = std::string(what) + " at offset " + HexText(at);
  if (at > r.Size() || r.Size() - at < kChunkHeader) return text + " is cut short";
  return text + " (type " + HexText(r.LE16AtOr(at, 0)) + ", header size " + std::to_string(r.LE16AtOr(at + 2, 0)) +
         ", size " + std::to_string(r.LE32AtOr(at + 4, 0)) + ") does not fit in the " +
         std::to_string(r.Size() - at) + " bytes left";
}

}  // namespace apkinfo

