// The base64 decoding of a reply entry's description data.
#ifndef APKINFO_CLOUD_BASE64_H
#define APKINFO_CLOUD_BASE64_H

#include <stddef.h>
#include <stdint.h>

namespace apkinfo {

// Base64 (A-Z a-z 0-9 + /) in groups of four alphabet characters; every other
// byte ('=', spaces, line breaks) is skipped, and a NUL where a group would
// begin ends the text (inside a group it is skipped like the others). Writes at
// most *length bytes to out (out may be null: counting only) and stores the
// decoded count in *length. False when text or length is null or the output
// did not fit.
bool decodeBase64(const char* text, size_t textLength, uint8_t* out, size_t* length);

}  // namespace apkinfo

#endif
