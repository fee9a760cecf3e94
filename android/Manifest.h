// What Android's package reader takes from a compiled AndroidManifest.xml,
// read from the element tree of android/BinaryXML.h: the root must be
// <manifest>; the package is its `package` attribute in no namespace, taken
// from the raw string; android attributes are found by resource identifier,
// or, without a resource map entry, by name in the android namespace whatever
// its prefix; integers are read from their typed data (or parsed from a
// string) and the version code is written in decimal.
#ifndef APKINFO_ANDROID_MANIFEST_H
#define APKINFO_ANDROID_MANIFEST_H

#include <stdint.h>

#include <string>

#include "android/BinaryXML.h"

namespace apkinfo {

// Resource identifiers of the android attributes read here.
constexpr uint32_t kAttrLabel = 0x01010001;
constexpr uint32_t kAttrIcon = 0x01010002;
constexpr uint32_t kAttrName = 0x01010003;
constexpr uint32_t kAttrPermission = 0x01010006;
constexpr uint32_t kAttrProtectionLevel = 0x01010009;
constexpr uint32_t kAttrEnabled = 0x0101000e;
constexpr uint32_t kAttrDebuggable = 0x0101000f;
constexpr uint32_t kAttrExported = 0x01010010;
constexpr uint32_t kAttrAuthorities = 0x01010018;
constexpr uint32_t kAttrPriority = 0x0101001c;
constexpr uint32_t kAttrMimeType = 0x01010026;
constexpr uint32_t kAttrScheme = 0x01010027;
constexpr uint32_t kAttrHost = 0x01010028;
constexpr uint32_t kAttrPort = 0x01010029;
constexpr uint32_t kAttrPath = 0x0101002a;
constexpr uint32_t kAttrPathPrefix = 0x0101002b;
constexpr uint32_t kAttrPathPattern = 0x0101002c;
constexpr uint32_t kAttrMinSDKVersion = 0x0101020c;
constexpr uint32_t kAttrVersionCode = 0x0101021b;
constexpr uint32_t kAttrVersionName = 0x0101021c;
constexpr uint32_t kAttrTargetActivity = 0x01010202;
constexpr uint32_t kAttrTargetSDKVersion = 0x01010270;
constexpr uint32_t kAttrMaxSDKVersion = 0x01010271;

// The SDK level Android gives a codename (a preview platform).
constexpr int32_t kCodenameSDK = 10000;

// The root element when it is named manifest; null otherwise.
const XMLElement* ManifestRoot(const XMLDocument& doc);

// The package name: true with the root's package attribute (no namespace)
// as its raw string; false when the root is not <manifest>, there is no such
// attribute or its string cannot be read.
bool ReadPackageName(const XMLDocument& doc, std::u16string* out);

// The version code in decimal ("0" when the root has no version code); false
// when the root is not <manifest> or the value is no integer (a reference,
// a float, a string that does not parse).
bool ReadVersionCode(const XMLDocument& doc, std::string* out);

// An attribute as an integer: the typed data of an integer, boolean or colour
// value; a string parsed as Android parses integers (an optional minus sign,
// then 0x or # for hexadecimal, a leading 0 for octal, decimal otherwise;
// the value kept modulo 2^32). False for any other value.
bool IntegerValue(const XMLDocument& doc, const XMLAttribute& a, int32_t* out);

// The minimum SDK level: android:minSdkVersion of the first <uses-sdk> under
// the root, 1 when there is none (or the root is not <manifest>); a codename
// string gives kCodenameSDK.
int32_t MinSDKVersion(const XMLDocument& doc);

}  // namespace apkinfo

#endif
