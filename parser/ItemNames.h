// Which archive items the scan reads, by name: the compiled manifest and the
// signature files under META-INF/. Names are compared in ASCII letter case
// only, as the archive stores them, whatever the code page made of the other
// characters.
#ifndef APKINFO_PARSER_ITEMNAMES_H
#define APKINFO_PARSER_ITEMNAMES_H

#include <stdint.h>

#include "platform/win32.h"

namespace apkinfo {

// The whole name is AndroidManifest.xml in any ASCII letter case.
bool IsManifestName(const WCHAR* name);

// The name starts with META-INF/ and its extension (from the last '.', as
// PathFindExtensionW finds it) is extension ("." included), both in any
// ASCII letter case.
bool IsMetaInfFileWithExtension(const WCHAR* name, const char* extension);

// A signature file the scan digests: META-INF/ and .RSA or .DSA.
bool IsSignatureName(const WCHAR* name);

// True when a name as stored (length bytes, not converted; it ends at its
// first zero byte) can be neither the manifest's nor one under META-INF/,
// whatever the ANSI code page makes of it. False leaves the question to the
// functions above, on the converted name.
bool CertainlyIgnoredName(const char* name, uint32_t length);

}  // namespace apkinfo

#endif
