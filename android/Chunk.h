// The header every chunk of a compiled resource file starts with (binary XML
// documents, resource tables and the string pools they carry): its type, the
// size of its header and its whole size, read through ByteReader and checked
// against the bytes the chunk lies in.
#ifndef APKINFO_ANDROID_CHUNK_H
#define APKINFO_ANDROID_CHUNK_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "common/ByteReader.h"

namespace apkinfo {

constexpr size_t kChunkHeader = 8;

struct Chunk {
  uint16_t type = 0;
  size_t headerSize = 0;
  size_t size = 0;
};

// The chunk at offset at of r, of at least minHeader header bytes and lying
// wholly in r. False when its header size or size does not fit. Inline: a
// document's walk reads one per node.
inline bool ReadChunk(const ByteReader& r, size_t at, size_t minHeader, Chunk* out) {
  if (at > r.Size() || r.Size() - at < kChunkHeader) return false;
  out->type = r.LE16AtOr(at, 0);
  out->headerSize = r.LE16AtOr(at + 2, 0);
  out->size = r.LE32AtOr(at + 4, 0);
  return out->headerSize >= minHeader && out->headerSize <= out->size && out->size <= r.Size() - at;
}

// Why the chunk at offset at of r does not read: "WHAT at offset 0x40 (type
// 0x0003, header size 8, size 900) does not fit in the 100 bytes left", or
// "... is cut short" when not even its header is there.
std::string ChunkWhat(const ByteReader& r, size_t at, const char* what);

}  // namespace apkinfo

#endif
