// The C API of include/apkinfo/apkinfo.h over the scan of api/ScanOutcome.h.
// No exception leaves these functions: running out of memory answers NULL
// with errno ENOMEM.
#include "apkinfo/apkinfo.h"

#include <errno.h>

#include <mutex>
#include <new>
#include <string>

#include "api/ResultJSON.h"
#include "api/ScanOutcome.h"
#include "common/ByteSource.h"

#ifndef APKINFO_VERSION_TEXT
#error "APKINFO_VERSION_TEXT must name the library's version"
#endif

using namespace apkinfo;

struct apkinfo_result {
  bool fromFile = false;
  std::string path;
  // Every text converted to UTF-8 once, when the result is made.
  ScanOutcome outcome;
  // The JSON object, made on first request.
  mutable std::once_flag jsonOnce;
  mutable std::string json;
};

namespace apkinfo {

namespace {

constexpr unsigned kKnownFlags =
    APKINFO_SCAN_ANOMALIES | APKINFO_SCAN_SIGNERS | APKINFO_SCAN_VERIFY | APKINFO_SCAN_SUMMARY;

// What a scan is asked for.
struct Views {
  bool anomalies;
  bool signers;
  bool verify;
  bool summary;
};

// The package's identity, or with summary its whole summary.
template <typename Summarize>
void AddPackage(ScanOutcome& outcome, const Views& views, Summarize summarize) {
  if (!views.summary) return;
  SummaryOptions options;
  options.verify = views.verify;
  outcome.summary = summarize(options);
  outcome.apk = outcome.summary;
}

template <typename Scan>
apkinfo_result* Make(unsigned flags, Scan scan) {
  if ((flags & ~kKnownFlags) != 0 || ((flags & APKINFO_SCAN_VERIFY) != 0 && (flags & APKINFO_SCAN_SIGNERS) == 0)) {
    errno = EINVAL;
    return nullptr;
  }
  try {
    apkinfo_result* result = new apkinfo_result;
    try {
      scan(*result, Views{(flags & APKINFO_SCAN_ANOMALIES) != 0, (flags & APKINFO_SCAN_SIGNERS) != 0,
                          (flags & APKINFO_SCAN_VERIFY) != 0, (flags & APKINFO_SCAN_SUMMARY) != 0});
      ConvertToUTF8(result->outcome);
    } catch (...) {
      delete result;
      throw;
    }
    return result;
  } catch (...) {
    errno = ENOMEM;
    return nullptr;
  }
}

const APKInfo* Record(const apkinfo_result* result, size_t index) {
  if (result == nullptr || index >= result->outcome.records.size()) return nullptr;
  return &result->outcome.records[index];
}

const Anomaly* AnomalyAt(const apkinfo_result* result, size_t index) {
  if (result == nullptr || index >= result->outcome.anomalies.size()) return nullptr;
  return &result->outcome.anomalies[index];
}

}  // namespace

}  // namespace apkinfo

extern "C" {

const char* apkinfo_version(void) { return APKINFO_VERSION_TEXT; }

apkinfo_result* apkinfo_scan_file(const char* path, unsigned flags) {
  if (path == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  return Make(flags, [path](apkinfo_result& r, Views views) {
    r.fromFile = true;
    r.path = path;
    r.outcome = ScanPath(r.path, SIZE_MAX, views.anomalies);
    if (views.summary) {
      AddPackage(r.outcome, views, [&](const SummaryOptions& o) { return SummarizeFile(r.path, o); });
    } else {
      AddIdentity(r.outcome, r.path);
    }
    if (views.signers)
      r.outcome.signers = SigningOfFile(r.path, views.verify, views.anomalies ? &r.outcome.anomalies : nullptr);
  });
}

apkinfo_result* apkinfo_scan_buffer(const void* data, size_t size, unsigned flags) {
  if (data == nullptr && size != 0) {
    errno = EINVAL;
    return nullptr;
  }
  return Make(flags, [data, size](apkinfo_result& r, Views views) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    r.outcome = ScanMemory(bytes, size, views.anomalies);
    if (views.summary) {
      AddPackage(r.outcome, views, [&](const SummaryOptions& o) {
        MemorySource source(bytes, bytes != nullptr ? size : 0);
        return SummarizeSource(source, o);
      });
    } else {
      AddIdentity(r.outcome, bytes, size);
    }
    if (views.signers)
      r.outcome.signers = SigningOfMemory(bytes, size, views.verify, views.anomalies ? &r.outcome.anomalies : nullptr);
  });
}

void apkinfo_result_free(apkinfo_result* result) { delete result; }

int apkinfo_result_ok(const apkinfo_result* result) { return result != nullptr && result->outcome.ok ? 1 : 0; }

apkinfo_status apkinfo_result_status(const apkinfo_result* result) {
  if (result == nullptr) return APKINFO_CANNOT_OPEN;
  switch (result->outcome.status) {
    case ScanStatus::kOk: return APKINFO_OK;
    case ScanStatus::kCannotOpen: return APKINFO_CANNOT_OPEN;
    case ScanStatus::kNotZip: return APKINFO_NOT_ZIP;
    case ScanStatus::kDamagedArchive: return APKINFO_DAMAGED_ARCHIVE;
    case ScanStatus::kManifestTooLarge: return APKINFO_MANIFEST_TOO_LARGE;
    case ScanStatus::kSignatureTooLarge: return APKINFO_SIGNATURE_TOO_LARGE;
    case ScanStatus::kNoManifest: return APKINFO_NO_MANIFEST;
    case ScanStatus::kNoSignature: return APKINFO_NO_SIGNATURE;
    case ScanStatus::kManifestFields: return APKINFO_MANIFEST_FIELDS;
    case ScanStatus::kNoDigest: return APKINFO_NO_DIGEST;
    case ScanStatus::kNotRegularFile: return APKINFO_NOT_REGULAR_FILE;
    case ScanStatus::kTooLarge: return APKINFO_TOO_LARGE;
    case ScanStatus::kOutOfMemory: return APKINFO_OUT_OF_MEMORY;
    case ScanStatus::kCannotRead: return APKINFO_CANNOT_READ;
  }
  return APKINFO_NO_DIGEST;
}

const char* apkinfo_result_error(const apkinfo_result* result) {
  if (result == nullptr || result->outcome.ok) return nullptr;
  return FailureText(result->outcome);
}

const char* apkinfo_result_path(const apkinfo_result* result) {
  return result != nullptr && result->fromFile ? result->path.c_str() : nullptr;
}

size_t apkinfo_record_count(const apkinfo_result* result) {
  return result != nullptr ? result->outcome.records.size() : 0;
}

const char* apkinfo_record_key(const apkinfo_result* result, size_t index) {
  const APKInfo* r = Record(result, index);
  return r != nullptr ? r->key.c_str() : nullptr;
}

const char* apkinfo_record_package_name(const apkinfo_result* result, size_t index) {
  const APKInfo* r = Record(result, index);
  return r != nullptr ? r->packageName.c_str() : nullptr;
}

const char* apkinfo_record_version_code(const apkinfo_result* result, size_t index) {
  const APKInfo* r = Record(result, index);
  return r != nullptr ? r->versionCode.c_str() : nullptr;
}

const char* apkinfo_record_cert_digest(const apkinfo_result* result, size_t index) {
  const APKInfo* r = Record(result, index);
  return r != nullptr ? r->certDigest.c_str() : nullptr;
}

size_t apkinfo_anomaly_count(const apkinfo_result* result) {
  return result != nullptr ? result->outcome.anomalies.size() : 0;
}

const char* apkinfo_anomaly_code(const apkinfo_result* result, size_t index) {
  const Anomaly* a = AnomalyAt(result, index);
  return a != nullptr ? a->code.c_str() : nullptr;
}

const char* apkinfo_anomaly_where(const apkinfo_result* result, size_t index) {
  const Anomaly* a = AnomalyAt(result, index);
  return a != nullptr ? a->where.c_str() : nullptr;
}

const char* apkinfo_anomaly_detail(const apkinfo_result* result, size_t index) {
  const Anomaly* a = AnomalyAt(result, index);
  return a != nullptr ? a->detail.c_str() : nullptr;
}

const char* apkinfo_result_json(const apkinfo_result* result) {
  if (result == nullptr) return nullptr;
  // Made once, by whichever of the threads sharing the result asks first; a
  // failed attempt leaves the flag unset, so the next request tries again.
  try {
    std::call_once(result->jsonOnce, [result] {
      result->json = ResultJSON(result->fromFile ? &result->path : nullptr, result->outcome,
                                FailureText(result->outcome));
    });
  } catch (...) {
    errno = ENOMEM;
    return nullptr;
  }
  return result->json.c_str();
}

}  // extern "C"
