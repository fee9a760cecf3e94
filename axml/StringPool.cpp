#include "axml/StringPool.h"

#include "common/Bytes.h"

StringPool::ReadStatus StringPool::Read(ChunkCursor& cursor) {
  const size_t chunkOffset = cursor.Position();
  uint8_t raw[kHeaderBytes];
  if (!cursor.Read(raw, sizeof raw)) return ReadStatus::kHeaderTooShort;
  StringPoolHeader h;
  h.chunkOffset = chunkOffset;
  ChunkHeader chunk = ChunkCursor::ParseHeader(raw);
  h.headerSize = chunk.headerSize;
  h.size = chunk.size;
  h.stringCount = bytes::LoadLE32(raw + 8);
  h.styleCount = bytes::LoadLE32(raw + 12);
  h.flags = bytes::LoadLE32(raw + 16);
  h.stringsStart = bytes::LoadLE32(raw + 20);
  h.stylesStart = bytes::LoadLE32(raw + 24);
  if (chunk.type != kChunkType) return ReadStatus::kWrongType;
  // Widened: a hostile count must not wrap into something that fits.
  const uint64_t tableBytes = static_cast<uint64_t>(h.stringCount) * 4;
  const uint8_t* table;
  if (tableBytes > cursor.Remaining() || !cursor.ReadView(static_cast<size_t>(tableBytes), &table))
    return ReadStatus::kOffsetsPastEnd;

  std::vector<uint32_t> offsets(h.stringCount);
  for (uint32_t i = 0; i < h.stringCount; ++i) offsets[i] = bytes::LoadLE32(table + 4 * static_cast<size_t>(i));

  // The pool's size is the one size field that moves the reader, and it may
  // move it back as well as forward.
  const uint64_t target = static_cast<uint64_t>(chunkOffset) + h.size;
  h.sizeOutside = target > cursor.Size() || !cursor.Seek(static_cast<size_t>(target));

  doc_ = cursor.Begin();
  docSize_ = cursor.Size();
  count_ = h.stringCount;
  offsets_.swap(offsets);
  // Modulo 2^32, as the format's offsets are.
  stringsOffset_ = static_cast<uint32_t>(chunkOffset) + h.stringsStart;
  header_ = h;
  return ReadStatus::kOk;
}

StringStatus StringPool::Lookup(uint32_t index, WideText* out, size_t limit) const {
  if (index >= count_ || index >= offsets_.size()) return StringStatus::kNoSuchIndex;
  const uint32_t p = stringsOffset_ + offsets_[index];
  if (p >= docSize_ || docSize_ - p < 2) {
    out->Clear();
    return StringStatus::kOffsetOutside;
  }
  const size_t len = bytes::LoadLE16(doc_ + p);
  if (2 * len > docSize_ - p - 2) {
    out->Clear();
    return StringStatus::kUnitsPastEnd;
  }
  const uint8_t* units = doc_ + p + 2;
  const size_t n = len < limit ? len : limit;
  char16_t* dst = out->Prepare(n);
  size_t k = 0;
  for (; k < n; ++k) {
    const char16_t u = bytes::LoadLE16(units + 2 * k);
    if (u == 0) break;
    dst[k] = u;
  }
  out->Commit(k);
  return StringStatus::kOk;
}

void StringPool::Clear() {
  doc_ = nullptr;
  docSize_ = 0;
  count_ = 0;
  stringsOffset_ = 0;
  std::vector<uint32_t>().swap(offsets_);
  header_ = StringPoolHeader();
}
