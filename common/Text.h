// Text conversions between the ANSI code page (UTF-8 on POSIX), the module's
// UTF-16 and UTF-8 output, for paths, package names and messages that leave
// or enter the module's users (the tool, the C API, the Python package).
#ifndef APKINFO_COMMON_TEXT_H
#define APKINFO_COMMON_TEXT_H

#include <stddef.h>

#include <string>

#include "platform/win32.h"

using Wide = std::basic_string<WCHAR>;

// ANSI code-page bytes as UTF-16; bytes that are not valid text become
// U+FFFD. Empty for an empty text (or one beyond the int range).
Wide WideFromAnsi(const std::string& text);

// n UTF-16 units as UTF-8; lone surrogates become U+FFFD.
std::string Utf8FromWide(const WCHAR* text, size_t n);
inline std::string Utf8FromWide(const Wide& text) { return Utf8FromWide(text.data(), text.size()); }

// ANSI code-page bytes as valid UTF-8 (U+FFFD for what is not text). On POSIX
// this only replaces the bytes that are not UTF-8.
std::string Utf8FromAnsi(const std::string& text);

#endif
