// Text conversion for every subsystem, all of it through the platform's
// code-page calls: the module's UTF-16 text (WCHAR) to UTF-8 for reports and
// output, and between UTF-16 and the ANSI code page (UTF-8 on POSIX) for the
// record's fields and the paths and names that enter or leave the module's
// users (the tool, the C API, the Python package).
#ifndef APKINFO_COMMON_TEXT_H
#define APKINFO_COMMON_TEXT_H

#include <stddef.h>

#include <string>

#include "platform/win32.h"

namespace apkinfo {

typedef std::basic_string<WCHAR> WideString;
using Wide = WideString;  // the short name of the module's users

// ANSI code-page bytes as UTF-16; bytes that are not valid text become
// U+FFFD. Empty for an empty text (or one beyond the int range).
Wide WideFromANSI(const std::string& text);

// A file name as the module takes it: every byte string, valid UTF-8 or not,
// converts so that opening the result opens exactly that name (see
// PathToWideChar). Empty for an empty name (or one beyond the int range).
Wide WideFromPath(const std::string& path);

// n UTF-16 units as UTF-8; lone surrogates become U+FFFD. Texts of any length
// (the code-page calls take int counts; longer ones go in pieces that never
// split a surrogate pair).
std::string UTF8FromWide(const WCHAR* text, size_t n);
inline std::string UTF8FromWide(const Wide& text) { return UTF8FromWide(text.data(), text.size()); }

// The same for the decoders' char16_t text (WCHAR is wchar_t on Windows).
inline std::string UTF8FromUTF16(const char16_t* text, size_t n) {
  return UTF8FromWide(reinterpret_cast<const WCHAR*>(text), n);
}

// ANSI code-page bytes as valid UTF-8 (U+FFFD for what is not text). On POSIX
// this only replaces the bytes that are not UTF-8.
std::string UTF8FromANSI(const std::string& text);

// A zero-terminated UTF-16 text in the calling thread's ANSI code page,
// characters the code page lacks replaced as the platform does; empty when
// the conversion fails.
std::string WideToNarrow(const char16_t* text);

}  // namespace apkinfo

#endif
