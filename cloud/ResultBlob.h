// The APKInfoBlob: the self-checking block a scan hands to the host. Header
// and trailer are little-endian; the payload is one tag-length CloudRecord.
//
//   0  magic 0x41504B49 ("IKPA")     4  version 1, 3 zero bytes
//   8  payloadLength L              12  recordCount 1
//  16  key, 33 bytes, NUL-terminated and zero-filled
//  49  payload (L bytes)         49+L  2 zero bytes
//  51+L trailing magic; L + 55 bytes in all
//
// The layout is a 52-byte header structure whose last three bytes the payload
// overlays, which is why the trailer sits at 51 + L; hosts and stored blobs
// rely on that layout, so it is kept.
#ifndef APKINFO_CLOUD_RESULTBLOB_H
#define APKINFO_CLOUD_RESULTBLOB_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "common/APKInfo.h"

// A blob is the block itself; hosts hold it as an opaque pointer of this name.
struct APKInfoBlob;

namespace apkinfo {

constexpr uint32_t kBlobMagic = 0x41504B49;
constexpr size_t kBlobKeyOffset = 16;
constexpr size_t kBlobKeyArea = 33;
constexpr size_t kBlobPayloadOffset = 49;
constexpr size_t kBlobOverhead = 55;

// Encodes the first record of the list (the others are ignored) into a new
// blob and stores it in out. False, out untouched, when the list is empty, out
// is null or the encoding fails. Out of memory throws std::bad_alloc.
bool buildBlob(const std::vector<APKInfo>& records, APKInfoBlob** out);

// Magic at 0, version byte 1, recordCount 1, magic at 51 + payloadLength; the
// key and payload are not examined. A null blob is not valid. The caller
// vouches that the blob is a block as long as its payloadLength says.
bool isValidBlob(const APKInfoBlob* blob);

// Releases a blob that passes isValidBlob; null and damaged blobs are left alone.
void freeBlob(APKInfoBlob* blob);

// Raw views of a valid blob's fields; the blob must stay alive while they are used.
const uint8_t* blobBytes(const APKInfoBlob* blob);
uint32_t blobPayloadLength(const APKInfoBlob* blob);

// The valid blob's key: the text of the 33-byte key area up to its NUL, never
// beyond the area even when a damaged blob has no terminator there.
std::string blobKey(const APKInfoBlob* blob);

}  // namespace apkinfo

#endif
