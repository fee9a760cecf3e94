#include "parser/ItemNames.h"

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
