#include "cloud/CloudQuery.h"

#include <string.h>

#include <memory>

#include "common/ByteBuffer.h"
#include "common/Bytes.h"
#include "common/MD5.h"

namespace apkinfo {

namespace {

constexpr size_t kQueryReservation = 4096;
constexpr size_t kPrefixSize = 8;
constexpr size_t kDigestChars = 32;

bool fits32(const std::string& s) { return s.size() <= UINT32_MAX; }

bool putText(RecordWriter& w, const std::string& s) {
  return putString(w, s.data(), static_cast<uint32_t>(s.size()));
}

}  // namespace

bool encodeQueryHeader(const QueryHeader& h, RecordWriter& w) {
  if (!fits32(h.text1) || !fits32(h.versionText) || !fits32(h.text3) || !fits32(h.bodyDigest))
    return false;
  // Five integer fields, four string heads, four byte fields.
  uint64_t content = 5 * 5 + 4 * 5 + 4 * 2;
  content += uint64_t{h.text1.size()} + h.versionText.size() + h.text3.size() + h.bodyDigest.size();
  if (content > UINT32_MAX) return false;
  if (!putRecordHead(w, static_cast<uint32_t>(content)) || !putInt(w, h.number1) ||
      !putInt(w, h.number2) || !putInt(w, h.number3) || !putInt(w, h.number4) ||
      !putInt(w, h.number5) || !putText(w, h.text1) || !putText(w, h.versionText) ||
      !putText(w, h.text3))
    return false;
  w.digestOffset = w.buffer.size() + kFieldHeadSize;
  return putText(w, h.bodyDigest) && putByte(w, h.flag1) && putByte(w, h.flag2) &&
         putByte(w, h.hostFlag) && putByte(w, h.flag4);
}

void writeRegionDigest(RecordWriter& w) {
  uint8_t digest[16];
  MD5Digest(w.buffer.data() + w.regionStart, static_cast<uint32_t>(w.regionLength), digest);
  DigestToHex(digest, reinterpret_cast<char*>(w.buffer.data() + w.digestOffset));
}

bool buildQueryPacket(APKInfoBlob* const* blobs, uint32_t count, int32_t flag, QueryPacket* out) {
  if (blobs == nullptr || count == 0 || out == nullptr) return false;
  uint64_t bodyLength = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (!isValidBlob(blobs[i])) return false;
    bodyLength += blobPayloadLength(blobs[i]);
  }

  QueryHeader header;
  header.hostFlag = flag != 0 ? 1 : 0;
  ByteBuffer packet;
  if (!packet.reserve(kQueryReservation)) return false;
  RecordWriter w(packet);
  if (!encodeQueryHeader(header, w)) return false;
  size_t bodyStart = packet.size();
  // The packet length travels as 32 bits in the prefix and the pair.
  if (bodyLength > UINT32_MAX - kPrefixSize - kFieldHeadSize - bodyStart) return false;
  if (!putRecordHead(w, static_cast<uint32_t>(bodyLength))) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (!packet.append(blobBytes(blobs[i]) + kBlobPayloadOffset, blobPayloadLength(blobs[i])))
      return false;
  }
  w.regionStart = bodyStart;
  w.regionLength = packet.size() - bodyStart;
  // The placeholder must be the header's 32 digits, wholly before the body.
  if (w.digestOffset + kDigestChars > bodyStart) return false;
  writeRegionDigest(w);

  size_t P = packet.size();
  std::unique_ptr<uint8_t[]> block(new uint8_t[P + kPrefixSize]);
  bytes::StoreLE32(block.get(), kBlobMagic);
  bytes::StoreLE32(block.get() + 4, static_cast<uint32_t>(P));
  memcpy(block.get() + kPrefixSize, packet.data(), P);
  out->data = block.release() + kPrefixSize;
  out->length = static_cast<uint32_t>(P);
  return true;
}

bool releaseQueryPacket(uint8_t* data, uint32_t length) {
  if (data == nullptr) return false;
  uint8_t* block = data - kPrefixSize;
  if (bytes::LoadLE32(block) != kBlobMagic || bytes::LoadLE32(block + 4) != length) return false;
  delete[] block;
  return true;
}

}  // namespace apkinfo
