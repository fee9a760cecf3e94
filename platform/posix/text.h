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

// File names, which are bytes: their valid UTF-8 decodes as text and every
// other byte B (0x80 to 0xFF) becomes the lone surrogate U+DC00 + B; encoding
// turns such a surrogate back into B (other lone surrogates become U+FFFD),
// so that PathFromUtf16(PathToUtf16(name)) == name for every byte string.
// Counts as for Utf8ToUtf16 and Utf16ToUtf8.
size_t PathToUtf16(const char* in, size_t n, char16_t* out, size_t cap);
size_t PathFromUtf16(const char16_t* in, size_t n, char* out, size_t cap);

// A NUL-terminated UTF-16 file name as the bytes the system takes.
std::string WideToPath(const char16_t* text);

}  // namespace posixtext

#endif
