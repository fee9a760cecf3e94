// The "format" member of every JSON object the tool, the C API and the Python
// package print: the version of that object's schema (schemas/NAME.schema.json,
// installed under share/apkinfo/schemas). A change that breaks the schema (a
// member removed, renamed, retyped or made optional) raises its number; a new
// member does not, so readers ignore members they do not know.
#ifndef APKINFO_API_JSONFORMAT_H
#define APKINFO_API_JSONFORMAT_H

namespace apkinfo {

// apkinfo scan --json, apkinfo_result_json, Result.to_json(), the Dask lines.
inline constexpr int kScanJSONFormat = 1;
// apkinfo signers --json.
inline constexpr int kSignersJSONFormat = 1;
// apkinfo manifest --json.
inline constexpr int kManifestJSONFormat = 1;
// apkinfo info --json, the C API's summary, Python's Info.to_dict().
inline constexpr int kInfoJSONFormat = 1;
// apkinfo reply --json.
inline constexpr int kReplyJSONFormat = 1;

}  // namespace apkinfo

#endif
