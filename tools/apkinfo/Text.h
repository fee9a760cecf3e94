// Text of the command line tool: the code-page conversions of common/Text.h,
// lines made printable, and the strict number syntax of its arguments.
#ifndef APKINFO_TOOLS_APKINFO_TEXT_H
#define APKINFO_TOOLS_APKINFO_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "common/Text.h"

namespace apkinfo {

// Text for a line meant for people: control characters (below U+0020, and
// U+007F) written as \xNN, C1 controls (U+0080 to U+009F) and the
// bidirectional overrides and isolates (U+202A to U+202E, U+2066 to U+2069)
// as \uNNNN, so that a name taken from an archive can neither break the line,
// send a terminal escape sequence nor show its characters in another order.
std::string Printable(const std::string& utf8);

// ANSI code-page bytes as a printable UTF-8 line: Printable(UTF8FromANSI(text)).
inline std::string PrintableFromANSI(const std::string& text) { return Printable(UTF8FromANSI(text)); }

// A file name (or a message holding one) as a printable UTF-8 line: like
// PrintableFromANSI, but each byte that is not part of valid UTF-8 is written
// \xNN rather than U+FFFD, so that the name can be told and typed again.
std::string PrintablePath(const std::string& path);

// A 32-bit unsigned number written in decimal or as 0x/0X and hexadecimal
// digits, nothing else (no sign, no spaces). False, out untouched, otherwise
// or when the value does not fit.
bool ParseUnsigned32(const std::string& text, uint32_t* out);

// The same with an optional leading '-' for a decimal value, within int32_t.
bool ParseSigned32(const std::string& text, int32_t* out);

}  // namespace apkinfo

#endif
