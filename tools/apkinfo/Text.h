// Text and number conversions of the command line tool: paths and package
// names in the ANSI code page (UTF-8 on POSIX) to the module's UTF-16 and to
// the tool's UTF-8 output, and the strict number syntax of its arguments.
#ifndef APKINFO_TOOLS_APKINFO_TEXT_H
#define APKINFO_TOOLS_APKINFO_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "platform/win32.h"

namespace apkinfotool {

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

// Text for a line meant for people: control characters (below U+0020, and
// U+007F) written as \xNN, so that a name taken from an archive can neither
// break the line nor send a terminal escape sequence.
std::string Printable(const std::string& utf8);

// ANSI code-page bytes as a printable UTF-8 line: Printable(Utf8FromAnsi(text)).
inline std::string PrintableFromAnsi(const std::string& text) { return Printable(Utf8FromAnsi(text)); }

// A 32-bit unsigned number written in decimal or as 0x/0X and hexadecimal
// digits, nothing else (no sign, no spaces). False, out untouched, otherwise
// or when the value does not fit.
bool ParseUnsigned32(const std::string& text, uint32_t* out);

// The same with an optional leading '-' for a decimal value, within int32_t.
bool ParseSigned32(const std::string& text, int32_t* out);

}  // namespace apkinfotool

#endif
