#include "api/ScanOutcome.h"

#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>

#include "android/APKArchive.h"
#include "common/Text.h"
#include "parser/AndroidReading.h"
#include "zip/ArchiveSource.h"

namespace apkinfo {

namespace {

ScanOutcome Settle(bool scanned, ScanStatus status, std::vector<APKInfo> records, Diagnostics& diag,
                   std::vector<uint32_t> repeats = {}) {
  ScanOutcome outcome;
  outcome.ok = scanned && !records.empty();
  outcome.status = status;
  // A walk that succeeds without a digest is reported as such even if the
  // scan left the status at kOk.
  if (!outcome.ok && outcome.status == ScanStatus::kOk) outcome.status = ScanStatus::kNoDigest;
  if (outcome.ok) {
    outcome.records = std::move(records);
    outcome.repeats = std::move(repeats);
  }
  outcome.anomalies = diag.Items();
  return outcome;
}

// Whether path names something other than a regular file, a directory or
// nothing at all, found without opening it (symbolic links followed).
bool IsSpecialFile(const std::string& path) {
  std::error_code ec;
  const std::filesystem::file_type type = std::filesystem::status(std::filesystem::path(path), ec).type();
  return type == std::filesystem::file_type::fifo || type == std::filesystem::file_type::socket ||
         type == std::filesystem::file_type::character || type == std::filesystem::file_type::block;
}

ScanOutcome ScanPathOnce(const std::string& path, size_t recordLimit, bool withAnomalies, bool distinct,
                         bool withIdentity);
ScanOutcome ScanMemoryOnce(const uint8_t* data, size_t size, bool withAnomalies);

// Runs read(), which fills an outcome (or a report); memory running out in
// it fails this input alone, with the reason said, and every other input
// goes on. (A vector asked for more than can be is the same thing.)
template <typename Read>
bool WithinMemory(Read read) {
  try {
    read();
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return false;
}

ScanOutcome OutOfMemory() {
  Diagnostics diag;
  return Settle(false, ScanStatus::kOutOfMemory, {}, diag);
}

}  // namespace

ScanOutcome ScanPath(const std::string& path, size_t recordLimit, bool withAnomalies, bool distinct,
                     bool withIdentity) {
  ScanOutcome outcome;
  if (!WithinMemory([&] { outcome = ScanPathOnce(path, recordLimit, withAnomalies, distinct, withIdentity); }))
    return OutOfMemory();
  return outcome;
}

ScanOutcome ScanMemory(const uint8_t* data, size_t size, bool withAnomalies) {
  ScanOutcome outcome;
  if (!WithinMemory([&] { outcome = ScanMemoryOnce(data, size, withAnomalies); })) return OutOfMemory();
  return outcome;
}

namespace {

SummaryOptions IdentityOnly();

ScanOutcome ScanPathOnce(const std::string& path, size_t recordLimit, bool withAnomalies, bool distinct,
                         bool withIdentity) {
  Diagnostics diag;
  if (IsSpecialFile(path)) return Settle(false, ScanStatus::kNotRegularFile, {}, diag);
  Wide wide = WideFromPath(path);
  ScanStatus status = ScanStatus::kCannotOpen;
  std::vector<APKInfo> records;
  std::vector<uint32_t> repeats;
  ScanOptions options{withAnomalies ? &diag : nullptr, recordLimit, distinct ? &repeats : nullptr};
  std::optional<PackageSummary> identity;
  if (withIdentity)
    options.whileOpen = [&identity](ZipHandle* archive, const KnownItems* known, APKArchive* opened) {
      ArchiveSource bytes(archive);
      if (!WithinMemory([&] {
            identity = SummarizeSource(bytes, IdentityOnly(), ScannedArchive{archive, opened, KnownManifest(known)});
          }))
        identity.reset();
    };
  bool scanned = !wide.empty() && ScanFile(wide.c_str(), records, options, &status);
  ScanOutcome outcome = Settle(scanned, status, std::move(records), diag, std::move(repeats));
  outcome.apk = std::move(identity);
  return outcome;
}

ScanOutcome ScanMemoryOnce(const uint8_t* data, size_t size, bool withAnomalies) {
  ScanStatus status = ScanStatus::kCannotOpen;
  Diagnostics diag;
  std::vector<APKInfo> records;
  static const uint8_t kEmpty[1] = {0};
  bool scanned = size <= UINT32_MAX && ScanBuffer(data != nullptr ? data : kEmpty, static_cast<uint32_t>(size), records,
                                                  {withAnomalies ? &diag : nullptr}, &status);
  return Settle(scanned, status, std::move(records), diag);
}

}  // namespace

namespace {

SummaryOptions IdentityOnly() {
  SummaryOptions o;
  o.identityOnly = true;
  return o;
}

}  // namespace

void AddIdentity(ScanOutcome& outcome, const std::string& path) {
  if (outcome.apk) return;
  if (outcome.status == ScanStatus::kNotRegularFile || IsSpecialFile(path)) {
    outcome.apk.emplace();
    outcome.apk->error = "not a regular file";
    return;
  }
  outcome.apk = SummarizeFile(path, IdentityOnly());
}

void AddIdentity(ScanOutcome& outcome, const uint8_t* data, size_t size) {
  MemorySource source(data, data != nullptr ? size : 0);
  outcome.apk = SummarizeSource(source, IdentityOnly());
}

namespace {

SigningReport Signing(ByteSource* source, const std::string& path, bool verify,
                               std::vector<Anomaly>* anomalies, unsigned threads = 0) {
  Diagnostics diag;
  SigningOptions options;
  options.verify = verify;
  options.threads = threads;
  Diagnostics* sink = anomalies != nullptr ? &diag : nullptr;
  SigningReport report;
  if (!WithinMemory([&] {
        report = source != nullptr ? ReadAPKSigning(*source, options, sink)
                                   : ReadAPKSigningFile(path, options, sink);
      })) {
    report = SigningReport();
    report.error = ScanStatusText(ScanStatus::kOutOfMemory);
  }
  if (anomalies != nullptr) anomalies->insert(anomalies->end(), diag.Items().begin(), diag.Items().end());
  return report;
}

}  // namespace

SigningReport SigningOfFile(const std::string& path, bool verify, std::vector<Anomaly>* anomalies,
                                     unsigned threads) {
  return Signing(nullptr, path, verify, anomalies, threads);
}

SigningReport SigningOfFile(const std::string& path, const SigningOptions& options,
                                     std::vector<Anomaly>* anomalies) {
  Diagnostics diag;
  SigningReport report;
  if (!WithinMemory([&] { report = ReadAPKSigningFile(path, options, anomalies != nullptr ? &diag : nullptr); })) {
    report = SigningReport();
    report.error = ScanStatusText(ScanStatus::kOutOfMemory);
  }
  if (anomalies != nullptr) anomalies->insert(anomalies->end(), diag.Items().begin(), diag.Items().end());
  return report;
}

SigningReport SigningOfMemory(const uint8_t* data, size_t size, bool verify,
                                       std::vector<Anomaly>* anomalies) {
  static const uint8_t kEmpty[1] = {0};
  MemorySource source(data != nullptr ? data : kEmpty, size);
  return Signing(&source, std::string(), verify, anomalies);
}

void ConvertToUTF8(ScanOutcome& outcome) {
  for (APKInfo& r : outcome.records) {
    r.key = UTF8FromANSI(r.key);
    r.packageName = UTF8FromANSI(r.packageName);
    r.versionCode = UTF8FromANSI(r.versionCode);
    r.certDigest = UTF8FromANSI(r.certDigest);
  }
  for (Anomaly& a : outcome.anomalies) {
    a.where = UTF8FromANSI(a.where);
    a.detail = UTF8FromANSI(a.detail);
  }
}

const char* FailureText(const ScanOutcome& outcome) { return ScanStatusText(outcome.status); }

}  // namespace apkinfo
