// apkinfo manifest --json: the manifest of each input as data (JSON Lines),
// read from the binary XML by Android's structural reader (api/ManifestData.h),
// never from the rendered text. An input whose manifest cannot be read gives
// {"format": 1, "path": ..., "ok": false, "error": ...}.
#include <memory>
#include <string>
#include <vector>

#include "android/APKArchive.h"
#include "android/BinaryXML.h"
#include "android/Manifest.h"
#include "api/JSONFormat.h"
#include "api/ManifestData.h"
#include "common/Failure.h"
#include "parser/ScanLimits.h"
#include "tools/apkinfo/Batch.h"
#include "tools/apkinfo/Commands.h"
#include "tools/apkinfo/Console.h"
#include "tools/apkinfo/Inputs.h"
#include "tools/apkinfo/Text.h"

namespace apkinfo {

namespace {

// The manifest of apk as data; false otherwise, with error in the failure
// words of common/Failure.h, detail the reader's explanation when it has one,
// and errorLine when the file cannot be opened at all.
bool ManifestOf(const std::string& apk, apkdata::JSON* out, std::string* error, std::string* detail,
                std::string* errorLine) {
  Wide wide = WideFromPath(apk);
  std::unique_ptr<FileSource> source;
  if (NotRegularFile(apk).empty()) source.reset(new FileSource(wide.c_str()));
  if (!source || !source->IsOpen()) {
    const OpenFailure why = OpenFailureOf(apk);
    *error = why.words;
    *detail = why.detail;
    *errorLine = why.Line(apk);
    return false;
  }
  return apkdata::ReadManifestData(*source, out, error, detail);
}

}  // namespace

int RunManifestJSON(const InputSelection& selection, unsigned jobs) {
  InputFeed inputs;
  int status = kExitOk;
  if (!SelectInputs(selection, "manifest", &inputs, &status)) return status;
  return RunBatch(inputs, jobs, "read", [&](size_t i, BatchResult& r) {
    const Input input = inputs.Get(i);
    apkdata::JSON j;
    j["format"] = kManifestJSONFormat;
    j["path"] = UTF8FromANSI(input.path);
    apkdata::JSON data;
    std::string error = input.presetError, detail;
    r.errorLine.clear();
    r.ok = error.empty() && ManifestOf(input.path, &data, &error, &detail, &r.errorLine);
    if (!input.presetError.empty()) r.errorLine = input.path + ": " + input.presetError;
    if (r.ok) {
      j.update(data);
    } else {
      j["ok"] = false;
      j["error"] = error;
      if (!detail.empty()) j["errorDetail"] = detail;
    }
    r.reason = r.ok ? std::string() : error;
    r.text = j.dump(-1, ' ', false, apkdata::JSON::error_handler_t::replace) + "\n";
  });
}

}  // namespace apkinfo

