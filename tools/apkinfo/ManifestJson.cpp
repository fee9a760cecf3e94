// apkinfo manifest --json: the manifest of each input as data (JSON Lines),
// read from the binary XML by Android's structural reader (api/ManifestData.h),
// never from the rendered text. An input whose manifest cannot be read gives
// {"format": 1, "path": ..., "ok": false, "error": ...}.
#include <string>
#include <vector>

#include "android/ApkArchive.h"
#include "android/BinaryXml.h"
#include "android/Manifest.h"
#include "api/JsonFormat.h"
#include "api/ManifestData.h"
#include "parser/ScanLimits.h"
#include "tools/apkinfo/Batch.h"
#include "tools/apkinfo/Commands.h"
#include "tools/apkinfo/Console.h"
#include "tools/apkinfo/Inputs.h"
#include "tools/apkinfo/Text.h"

namespace apkinfotool {

namespace {

constexpr uint32_t kMaxManifest = scanlimits::kManifestBytes;

// The manifest of apk as data; false with error (and errorLine when the
// file cannot be opened at all) otherwise.
bool ManifestOf(const std::string& apk, apkdata::Json* out, std::string* error, std::string* errorLine) {
  const std::string special = NotRegularFile(apk);
  if (!special.empty()) {
    *error = special;
    *errorLine = apk + ": " + special;
    return false;
  }
  Wide wide = WideFromPath(apk);
  android::FileSource source(wide.c_str());
  if (!source.IsOpen()) {
    *error = CannotOpenReason(apk);
    *errorLine = apk + ": " + *error;
    return false;
  }
  android::ApkArchive archive;
  std::string why;
  if (!archive.Open(&source, &why)) {
    *error = "not a zip archive (" + why + ")";
    return false;
  }
  std::vector<uint8_t> manifest;
  const android::ExtractResult r = android::ExtractManifest(archive, kMaxManifest, &manifest, nullptr, &why);
  if (r != android::ExtractResult::kOk) {
    *error = r == android::ExtractResult::kTooLarge ? "manifest larger than 1 MiB" : "no manifest (" + why + ")";
    return false;
  }
  android::XmlDocument doc;
  if (!doc.Load(manifest.data(), manifest.size(), &why)) {
    *error = "the manifest is not binary XML that Android reads (" + why + ")";
    return false;
  }
  if (android::ManifestRoot(doc) == nullptr) {
    *error = "the manifest's root element is not <manifest>";
    return false;
  }
  *out = apkdata::ManifestData(doc);
  return true;
}

}  // namespace

int RunManifestJson(const InputSelection& selection, unsigned jobs) {
  std::vector<Input> inputs;
  bool walkComplete = true;
  int status = kExitOk;
  if (!SelectInputs(selection, "manifest", &inputs, &walkComplete, &status)) return status;
  return RunBatch(inputs, jobs, walkComplete, "read", [&](size_t i, BatchResult& r) {
    const Input& input = inputs[i];
    apkdata::Json j;
    j["format"] = kManifestJsonFormat;
    j["path"] = Utf8FromAnsi(input.path);
    apkdata::Json data;
    std::string error = input.presetError;
    r.errorLine.clear();
    r.ok = error.empty() && ManifestOf(input.path, &data, &error, &r.errorLine);
    if (!input.presetError.empty()) r.errorLine = input.path + ": " + input.presetError;
    if (r.ok) {
      j.update(data);
    } else {
      j["ok"] = false;
      j["error"] = error;
    }
    r.reason = r.ok ? std::string() : error;
    r.text = j.dump(-1, ' ', false, apkdata::Json::error_handler_t::replace) + "\n";
  });
}

}  // namespace apkinfotool
