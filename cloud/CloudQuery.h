// The cloud query packet: a header record whose bodyDigest is the MD5 (as 32
// lower-case hex characters) of the body record that follows it; the body is
// the blobs' payloads, copied in array order under one record head. The packet
// is handed out behind an 8-byte prefix (magic, packet length; little-endian)
// that the release checks.
#ifndef APKINFO_CLOUD_CLOUDQUERY_H
#define APKINFO_CLOUD_CLOUDQUERY_H

#include <stdint.h>

#include <string>

#include "cloud/RecordCodec.h"
#include "cloud/ResultBlob.h"

namespace apkinfo {

// The header's fixed numbers and texts are those the cloud service has always
// received; they are kept for compatibility with it, not chosen.
struct QueryHeader {
  int32_t number1 = 9;
  int32_t number2 = 4096;
  int32_t number3 = 12345678;
  int32_t number4 = 0;
  int32_t number5 = 100000;
  std::string text1 = "12345678";
  std::string versionText = "1.0.0";
  std::string text3;
  std::string bodyDigest = std::string(32, '0');
  uint8_t flag1 = 1;
  uint8_t flag2 = 1;
  uint8_t hostFlag = 0;
  uint8_t flag4 = 0;
};

// Appends the header record and sets w.digestOffset to the first character of
// bodyDigest. False when an append fails or a string does not fit 32 bits.
bool encodeQueryHeader(const QueryHeader& h, RecordWriter& w);

// Writes the hex MD5 of the writer's region over the 32 bytes at digestOffset.
// The region and the placeholder must lie inside the buffer.
void writeRegionDigest(RecordWriter& w);

// A packet as handed out: data points just past the prefix, length is the
// packet's without it.
struct QueryPacket {
  uint8_t* data = nullptr;
  uint32_t length = 0;
};

// The packet of count blobs; a non-zero flag sets the header's host flag. On
// success stores it in out. False, with out untouched and nothing allocated,
// when blobs or out is null, count is 0, any blob fails isValidBlob or the
// packet would not fit a 32-bit length.
bool buildQueryPacket(APKInfoBlob* const* blobs, uint32_t count, int32_t flag, QueryPacket* out);

// Frees the block of a packet when its prefix holds the magic and this
// length, and answers whether it did; a null packet or any other block is
// left alone.
bool releaseQueryPacket(uint8_t* data, uint32_t length);

}  // namespace apkinfo

#endif
