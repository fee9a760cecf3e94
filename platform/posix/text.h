// UTF-8 <-> UTF-16 conversion behind the POSIX code-page calls. Invalid input
// (bad UTF-8 sequences, lone surrogates) becomes U+FFFD, one per maximal
// invalid subpart, as Windows does with flags 0.
#ifndef APKINFO_PLATFORM_POSIX_TEXT_H
#define APKINFO_PLATFORM_POSIX_TEXT_H

#include <stddef.h>
#include <string>

namespace posixtext {

// Decodes n bytes of UTF-8; writes at most cap units to out (out may be null
// to count). Returns the number of units the whole input needs.
size_t Utf8ToUtf16(const char* in, size_t n, char16_t* out, size_t cap);

// Encodes n UTF-16 units; writes at most cap bytes to out (out may be null
// to count). Returns the number of bytes the whole input needs.
size_t Utf16ToUtf8(const char16_t* in, size_t n, char* out, size_t cap);

// A NUL-terminated UTF-16 text as a UTF-8 string.
std::string WideToUtf8(const char16_t* text);

}  // namespace posixtext

#endif
