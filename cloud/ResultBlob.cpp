#include "cloud/ResultBlob.h"

#include <string.h>

#include <memory>

#include "cloud/RecordCodec.h"
#include "common/ByteBuffer.h"
#include "common/Bytes.h"

namespace apkinfo {

namespace {

constexpr size_t kVersionOffset = 4;
constexpr size_t kPayloadLengthOffset = 8;
constexpr size_t kRecordCountOffset = 12;
constexpr size_t kTrailerOffset = 51;  // plus L
constexpr size_t kBlobReservation = 1024;

}  // namespace

const uint8_t* blobBytes(const APKInfoBlob* blob) { return reinterpret_cast<const uint8_t*>(blob); }

uint32_t blobPayloadLength(const APKInfoBlob* blob) {
  return bytes::LoadLE32(blobBytes(blob) + kPayloadLengthOffset);
}

std::string blobKey(const APKInfoBlob* blob) {
  const char* area = reinterpret_cast<const char*>(blobBytes(blob) + kBlobKeyOffset);
  const void* nul = memchr(area, 0, kBlobKeyArea);
  size_t n = nul ? static_cast<size_t>(static_cast<const char*>(nul) - area) : kBlobKeyArea;
  return std::string(area, n);
}

bool buildBlob(const std::vector<APKInfo>& records, APKInfoBlob** out) {
  if (records.empty() || out == nullptr) return false;
  const APKInfo& first = records.front();
  std::vector<CloudRecord> one(1);
  CloudRecord& r = one.front();
  r.key = first.key;
  r.packageName = first.packageName;
  r.versionCode = first.versionCode;
  r.certDigest = first.certDigest;
  r.label = "Cloud";  // the label every blob has carried; stored blobs and hosts expect it

  ByteBuffer payload;
  if (!payload.reserve(kBlobReservation)) return false;
  RecordWriter w(payload);
  if (!encodeRecords(w, one)) return false;
  size_t L = payload.size();
  if (L > UINT32_MAX - kBlobOverhead) return false;

  std::unique_ptr<uint8_t[]> block(new uint8_t[L + kBlobOverhead]());
  uint8_t* b = block.get();
  bytes::StoreLE32(b, kBlobMagic);
  b[kVersionOffset] = 1;
  bytes::StoreLE32(b + kPayloadLengthOffset, static_cast<uint32_t>(L));
  bytes::StoreLE32(b + kRecordCountOffset, 1);
  // The area is zero already; a key longer than 32 characters is cut there
  // and kept whole in the payload.
  memcpy(b + kBlobKeyOffset, r.key.data(), r.key.size() < kBlobKeyArea - 1 ? r.key.size() : kBlobKeyArea - 1);
  memcpy(b + kBlobPayloadOffset, payload.data(), L);
  bytes::StoreLE32(b + kTrailerOffset + L, kBlobMagic);
  *out = reinterpret_cast<APKInfoBlob*>(block.release());
  return true;
}

bool isValidBlob(const APKInfoBlob* blob) {
  if (blob == nullptr) return false;
  const uint8_t* b = blobBytes(blob);
  return bytes::LoadLE32(b) == kBlobMagic && b[kVersionOffset] == 1 &&
         bytes::LoadLE32(b + kRecordCountOffset) == 1 &&
         bytes::LoadLE32(b + kTrailerOffset + size_t{blobPayloadLength(blob)}) == kBlobMagic;
}

void freeBlob(APKInfoBlob* blob) {
  if (!isValidBlob(blob)) return;
  delete[] reinterpret_cast<uint8_t*>(blob);
}

}  // namespace apkinfo
