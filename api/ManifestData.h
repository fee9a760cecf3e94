// The manifest as data, read from the binary XML by Android's structural
// reader (android/), never from the rendered text: what `apkinfo manifest
// --json` prints, the package summary's components, and Python's
// apkinfo.manifest(). Values keep their type: a string, a number, a boolean,
// or an object for a value that is not itself data ({"reference":
// "@0x7f040001"}, {"attribute": "?0x01010036"}, {"color": "#ff00ff00"},
// {"dimension": ...}).
#ifndef APKINFO_API_MANIFESTDATA_H
#define APKINFO_API_MANIFESTDATA_H

#include <nlohmann/json.hpp>

#include "android/BinaryXML.h"

namespace apkinfo {

class ByteSource;

namespace apkdata {

using JSON = nlohmann::ordered_json;

// A typed value as JSON.
JSON Value(const XMLDocument& doc, const XMLAttribute& a);

// The manifest of doc, whose root is <manifest> (ManifestRoot):
// package, versionCode, versionName, the SDK levels, permissions used and
// declared, debuggable and the application with its components.
JSON ManifestData(const XMLDocument& doc);

// The manifest of the package in source as data: true with *out; false with
// *error in the failure words of common/Failure.h (not a zip archive, no
// manifest, manifest too large, damaged manifest) and *detail the reader's
// explanation, when it has one.
bool ReadManifestData(ByteSource& source, JSON* out, std::string* error, std::string* detail);

// A class name as Android resolves it against the package: ".A" and "A"
// (no dot) are the package's.
std::string ClassName(const std::string& package, const std::string& name);

}  // namespace apkdata

}  // namespace apkinfo

#endif
