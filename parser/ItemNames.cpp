#include "parser/ItemNames.h"

namespace apkinfo {

namespace {

char16_t FoldASCII(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

// Whether text begins with the ASCII text; *rest, when given, receives what
// follows it.
bool StartsWithIgnoringASCIICase(const WCHAR* text, const char* ascii, const WCHAR** rest = nullptr) {
  for (; *ascii != 0; ++text, ++ascii) {
    if (*text == 0 || FoldASCII(static_cast<char16_t>(*text)) != FoldASCII(static_cast<char16_t>(*ascii)))
      return false;
  }
  if (rest != nullptr) *rest = text;
  return true;
}

bool EqualsIgnoringASCIICase(const WCHAR* text, const char* ascii) {
  const WCHAR* rest = nullptr;
  return StartsWithIgnoringASCIICase(text, ascii, &rest) && *rest == 0;
}

}  // namespace

bool IsManifestName(const WCHAR* name) { return EqualsIgnoringASCIICase(name, "AndroidManifest.xml"); }

bool IsMetaInfFileWithExtension(const WCHAR* name, const char* extension) {
  if (!StartsWithIgnoringASCIICase(name, "META-INF/")) return false;
  const WCHAR* found = PathFindExtensionW(name);
  return found != nullptr && EqualsIgnoringASCIICase(found, extension);
}

bool IsSignatureName(const WCHAR* name) {
  return IsMetaInfFileWithExtension(name, ".RSA") || IsMetaInfFileWithExtension(name, ".DSA");
}

namespace {

// Whether the name (length bytes, ending early at a zero byte) could, once
// converted, begin with pattern (or, with whole, be exactly pattern) in any
// ASCII letter case. Bytes below 0x80 that no byte of 0x80 or above precedes
// are single characters in every ANSI code page and convert to themselves, so
// such a prefix decides; a byte of 0x80 or above leaves the question open.
bool CouldMatch(const char* name, uint32_t length, const char* pattern, uint32_t patternLength, bool whole) {
  for (uint32_t i = 0; i < patternLength; ++i) {
    const unsigned char c = i < length ? static_cast<unsigned char>(name[i]) : 0;
    if (c >= 0x80) return true;
    if (c == 0 || FoldASCII(c) != FoldASCII(static_cast<char16_t>(pattern[i]))) return false;
  }
  if (!whole || patternLength == length) return true;
  const unsigned char next = static_cast<unsigned char>(name[patternLength]);
  return next == 0 || next >= 0x80;
}

}  // namespace

bool CertainlyIgnoredName(const char* name, uint32_t length) {
  return !CouldMatch(name, length, "AndroidManifest.xml", 19, true) && !CouldMatch(name, length, "META-INF/", 9, false);
}

}  // namespace apkinfo
