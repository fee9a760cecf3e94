#include "axml/UTF16StringPool.h"

#include "common/Bytes.h"

namespace apkinfo {

UTF16StringPool::ReadStatus UTF16StringPool::Read(ChunkCursor& cursor) {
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

StringStatus UTF16StringPool::Lookup(uint32_t index, WideText* out, size_t limit) const {
  const uint8_t* units = nullptr;
  size_t len = 0;
  const StringStatus status = Locate(index, &units, &len);
  if (status == StringStatus::kNoSuchIndex) return status;
  if (status != StringStatus::kOk) {
    out->Clear();
    return status;
  }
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

StringStatus UTF16StringPool::Measure(uint32_t index, size_t limit, size_t* n) const {
  const uint8_t* units = nullptr;
  size_t len = 0;
  const StringStatus status = Locate(index, &units, &len);
  if (status == StringStatus::kNoSuchIndex) return status;
  if (status != StringStatus::kOk) {
    *n = 0;
    return status;
  }
  const size_t most = len < limit ? len : limit;
  size_t k = 0;
  // Four units at a time up to the word holding the first zero unit.
  for (; k + 4 <= most; k += 4) {
    const uint64_t w = bytes::LoadLE64(units + 2 * k);
    if (((w - 0x0001000100010001ull) & ~w & 0x8000800080008000ull) != 0) break;
  }
  while (k < most && (units[2 * k] | units[2 * k + 1]) != 0) ++k;
  *n = k;
  return StringStatus::kOk;
}

UTF16StringPool::Survey UTF16StringPool::Surveyed() const {
  Survey survey;
  for (uint32_t i = 0; i < count_; ++i) {
    const uint8_t* units = nullptr;
    size_t len = 0;
    if (Locate(i, &units, &len) != StringStatus::kOk)
      survey.allInside = false;
    else if (len > survey.longest)
      survey.longest = len;
  }
  return survey;
}

void UTF16StringPool::Clear() {
  doc_ = nullptr;
  docSize_ = 0;
  count_ = 0;
  stringsOffset_ = 0;
  std::vector<uint32_t>().swap(offsets_);
  header_ = StringPoolHeader();
}

}  // namespace apkinfo
