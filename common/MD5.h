// MD5 (RFC 1321) of a byte range and the 32-character lower-case hex text of
// a digest. Pure functions; the context lives on the stack.
#ifndef APKINFO_COMMON_MD5_H
#define APKINFO_COMMON_MD5_H

#include <stdint.h>

namespace apkinfo {

// Writes the 16-byte digest of the count bytes at data into out.
void MD5Digest(const uint8_t* data, uint32_t count, uint8_t out[16]);

// Writes exactly 32 characters (0-9, a-f), high nibble first; no terminator.
void DigestToHex(const uint8_t digest[16], char* out);

}  // namespace apkinfo

#endif
