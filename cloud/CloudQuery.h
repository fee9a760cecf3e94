// The cloud query packet: a header record whose bodyDigest is the MD5 (as 32
// lower-case hex characters) of the body record that follows it; the body is
// the blobs' payloads, copied in array order under one record head. The packet
// is handed out behind an 8-byte prefix (magic, packet length; little-endian)
// that the release checks.
#ifndef APKINFO_CLOUD_CLOUDQUERY_H
#define APKINFO_CLOUD_CLOUDQUERY_H

#include <stdint.h>

#include <string>

#include "apkinfo/IAPKParser.h"
#include "cloud/RecordCodec.h"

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

// Slot 6. On success stores {packet, length} in out. False, with out untouched
// and nothing allocated, when blobs or out is null, count is 0, any blob fails
// isValidBlob or the packet would not fit a 32-bit length.
bool buildCloudQuery(APKInfoBlob* const* blobs, uint32_t count, int32_t flag, CloudPacket* out);

// Slot 10. Frees the block when its prefix holds the magic and the pair's
// length, then sets the pair to {null, 0}; anything else is left alone.
void freeCloudQuery(CloudPacket* packet);

#endif
