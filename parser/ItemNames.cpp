#include "parser/ItemNames.h"

#include <string.h>

namespace {

char16_t FoldAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

// Whether text begins with the ASCII text; *rest, when given, receives what
// follows it.
bool StartsWithIgnoringAsciiCase(const WCHAR* text, const char* ascii, const WCHAR** rest = nullptr) {
  for (; *ascii != 0; ++text, ++ascii) {
    if (*text == 0 || FoldAscii(static_cast<char16_t>(*text)) != FoldAscii(static_cast<char16_t>(*ascii)))
      return false;
  }
  if (rest != nullptr) *rest = text;
  return true;
}

bool EqualsIgnoringAsciiCase(const WCHAR* text, const char* ascii) {
  const WCHAR* rest = nullptr;
  return StartsWithIgnoringAsciiCase(text, ascii, &rest) && *rest == 0;
}

}  // namespace

bool IsManifestName(const WCHAR* name) { return EqualsIgnoringAsciiCase(name, "AndroidManifest.xml"); }

bool IsMetaInfFileWithExtension(const WCHAR* name, const char* extension) {
  if (!StartsWithIgnoringAsciiCase(name, "META-INF/")) return false;
  const WCHAR* found = PathFindExtensionW(name);
  return found != nullptr && EqualsIgnoringAsciiCase(found, extension);
}

bool IsSignatureName(const WCHAR* name) {
  return IsMetaInfFileWithExtension(name, ".RSA") || IsMetaInfFileWithExtension(name, ".DSA");
}

bool CertainlyIgnoredName(const char* name, uint32_t length) {
  uint32_t k = 0;
  for (uint64_t word; length - k >= 8; k += 8) {
    memcpy(&word, name + k, 8);
    if ((word & 0x8080808080808080ull) != 0) return false;
  }
  for (; k < length; ++k)
    if (static_cast<unsigned char>(name[k]) >= 0x80) return false;
  auto sameIgnoringCase = [name](const char* ascii, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
      if (FoldAscii(static_cast<char16_t>(name[i])) != FoldAscii(static_cast<char16_t>(ascii[i]))) return false;
    return true;
  };
  if (length == 19 && sameIgnoringCase("AndroidManifest.xml", 19)) return false;
  if (length >= 9 && sameIgnoringCase("META-INF/", 9)) return false;
  return true;
}
