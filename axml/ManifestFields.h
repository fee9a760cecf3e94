// The package name and version code of a compiled AndroidManifest.xml,
// found by searching its rendered text: the first "android:versionCode=\""
// and the first "package=\"" anywhere in it win, and each value runs to the
// next double quote.
#ifndef APKINFO_AXML_MANIFESTFIELDS_H
#define APKINFO_AXML_MANIFESTFIELDS_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "common/APKInfo.h"

namespace apkinfo {

class Diagnostics;

// The longest value either field may have, in UTF-16 units: as long as the
// longest string a pool can hold. Only a value that runs on through the
// names of many elements (the key met inside a name) comes near it.
constexpr size_t kMaxFieldUnits = 65535;

// Renders the manifest (size bytes at manifest, only read during the call)
// and stores its versionCode ("0" when the attribute is absent) and
// packageName in record, both in the thread's ANSI code page; key and
// certDigest stay as they are. False, with the record untouched, when the
// manifest does not render, has no package value, a version code value has
// no closing quote, or a value is longer than kMaxFieldUnits. The text is
// searched as it is rendered and never kept whole, and the walk ends once
// both values are known (with diag given it goes on, to gather every
// "axml.*" anomaly).
bool ReadManifestFields(const uint8_t* manifest, size_t size, APKInfo* record, Diagnostics* diag = nullptr);

}  // namespace apkinfo

#endif
