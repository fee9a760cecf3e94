#include "api/SplitSummary.h"

#include <functional>
#include <memory>

#include "android/SplitPackage.h"
#include "common/Text.h"
#include "fileaccess/FileSource.h"
#include "signing/APKSigning.h"

namespace {

using JSON = nlohmann::ordered_json;

JSON Findings(const std::vector<SplitPackageFinding>& list) {
  JSON out = JSON::array();
  for (const SplitPackageFinding& f : list)
    out.push_back(JSON{{"code", f.code}, {"apk", f.apk.empty() ? JSON() : JSON(Utf8FromAnsi(f.apk))},
                       {"detail", Utf8FromAnsi(f.detail)}});
  return out;
}

std::vector<SplitPackageFinding> Copy(const std::vector<android::SplitFinding>& list) {
  std::vector<SplitPackageFinding> out;
  for (const android::SplitFinding& f : list) out.push_back({f.code, f.apk, f.detail});
  return out;
}

}  // namespace

namespace {

// s (fileSize and digests set, of the whole) from the package p whose APKs'
// bytes bytes(i) gives: the base's summary and splitPackage.
void SummarizeSplitPackage(const android::SplitPackage& p, const std::function<ByteSource*(size_t)>& bytes,
                           const SummaryOptions& options, PackageSummary& s) {
  SplitPackageSummary out;
  out.format = p.format;
  out.metadataFile = p.metadata.file;
  out.metadataPackage = p.metadata.package;
  out.metadataVersionCode = p.metadata.versionCode;
  out.metadataProblem = p.metadata.problem;
  out.metadataApks = p.metadata.apks;
  out.notOpened = p.notOpened;
  out.problems = Copy(p.problems);
  out.notes = Copy(p.notes);
  // The package's summary is the base's; without a base, the first APK's
  // that reads.
  int lead = p.base;
  for (size_t i = 0; lead < 0 && i < p.apks.size(); ++i)
    if (p.apks[i].problem.empty()) lead = static_cast<int>(i);
  if (lead < 0) {
    s.error = p.apks.empty() ? "a split package without APKs" : "a split package none of whose APKs reads";
    return;
  }
  const uint64_t wholeSize = s.fileSize;
  const std::optional<std::string> md5 = s.md5, sha1 = s.sha1, sha256 = s.sha256;
  const std::vector<std::string> wholeProblems = s.problems;
  SummaryOptions inner = options;
  inner.digests = false;
  s = SummarizeSource(*bytes(static_cast<size_t>(lead)), inner);
  s.fileSize = wholeSize;
  s.md5 = md5, s.sha1 = sha1, s.sha256 = sha256;
  s.problems.insert(s.problems.begin(), wholeProblems.begin(), wholeProblems.end());
  if (p.base >= 0) out.base = p.Base()->name;
  const int32_t baseSdk = s.minSdk;
  bool allVerified = options.verify, anyFailed = false;
  for (size_t i = 0; i < p.apks.size(); ++i) {
    const android::InnerAPK& a = p.apks[i];
    SplitAPKSummary one;
    one.name = a.name;
    one.size = a.size;
    one.stored = a.stored;
    one.problem = a.problem;
    if (a.problem.empty()) {
      if (!a.split.empty()) one.split = a.split;
      one.kind = android::SplitKindText(a.kind);
      one.serves = a.serves;
      one.package = a.package;
      try {
        one.versionCode = std::stoll(a.versionCode);
      } catch (...) {
      }
      // What it serves beside its name: its own resource table's locales and
      // densities, its native code's ABIs.
      if (static_cast<int>(i) == lead) {
        one.signers = s.signers;
        one.verdict = s.verdict;
        one.locales = s.locales;
        one.densities = s.densities;
        one.nativeAbis = s.nativeAbis;
      } else {
        SummaryOptions o = inner;
        o.signingMinSdk = baseSdk;
        const PackageSummary own = SummarizeSource(*bytes(i), o);
        one.signers = own.signers;
        one.verdict = own.error.empty() ? own.verdict : "failed";
        one.locales = own.locales;
        one.densities = own.densities;
        one.nativeAbis = own.nativeAbis;
      }
    }
    if (one.verdict != "verified") allVerified = false;
    if (one.verdict == "failed" || one.verdict == "unsigned" || !one.problem.empty()) anyFailed = true;
    out.apks.push_back(std::move(one));
  }
  out.verdict = !out.problems.empty() || anyFailed ? "failed" : allVerified ? "verified" : "not verified";
  s.splitPackage = std::move(out);
}

}  // namespace

void SummarizeContainer(ByteSource& source, const SummaryOptions& options, PackageSummary& s) {
  android::SplitContainer container;
  if (const Status opened = container.Open(&source, android::SplitLimits()); !opened.ok()) {
    s.error = "not a split package (" + opened.message() + ")";
    return;
  }
  SummarizeSplitPackage(container.Package(), [&](size_t i) { return container.APKSource(i); }, options, s);
}

PackageSummary SummarizeSet(const std::vector<std::string>& paths, const SummaryOptions& options) {
  PackageSummary s;
  std::vector<std::unique_ptr<FileSource>> files;
  std::vector<std::pair<std::string, ByteSource*>> set;
  for (const std::string& path : paths) {
    std::string why;
    std::unique_ptr<FileSource> file = FileSource::Open(path, &why);
    if (!file) {
      s.error = "cannot open " + path + " (" + why + ")";
      return s;
    }
    s.fileSize += file->Size();
    set.emplace_back(path, file.get());
    files.push_back(std::move(file));
  }
  const android::SplitPackage p = android::ReadInstallSet(set, android::SplitLimits());
  SummarizeSplitPackage(p, [&](size_t i) { return set[i].second; }, options, s);
  return s;
}

bool SigningOfContainer(const std::string& path, const signing::SigningOptions& options, bool withAnomalies,
                        std::string* format, std::vector<InnerSigning>* out) {
  std::string why;
  std::unique_ptr<FileSource> source = FileSource::Open(path, &why);
  if (!source) return false;
  android::SplitContainer container;
  if (!container.Open(source.get(), android::SplitLimits()).ok()) return false;
  const android::SplitPackage& p = container.Package();
  *format = p.format;
  const int baseSdk = p.Base() != nullptr ? p.Base()->minSdk : 0;
  for (size_t i = 0; i < p.apks.size(); ++i) {
    InnerSigning one;
    one.name = p.apks[i].name;
    ByteSource* bytes = container.APKSource(i);
    if (bytes == nullptr) {
      one.report.error = p.apks[i].problem;
    } else {
      signing::SigningOptions o = options;
      o.minSdk = static_cast<int>(i) == p.base ? 0 : baseSdk;
      o.hasV4Signature = false;
      Diagnostics diag;
      one.report = signing::ReadAPKSigning(*bytes, o, withAnomalies ? &diag : nullptr);
      one.anomalies = diag.Items();
    }
    out->push_back(std::move(one));
  }
  return true;
}

JSON SplitPackageJSON(const SplitPackageSummary& p) {
  JSON j;
  j["format"] = p.format;
  if (p.metadataFile.empty()) {
    j["metadata"] = nullptr;
  } else {
    JSON m;
    m["file"] = p.metadataFile;
    m["package"] = p.metadataPackage.empty() ? JSON() : JSON(Utf8FromAnsi(p.metadataPackage));
    m["versionCode"] = p.metadataVersionCode.empty() ? JSON() : JSON(Utf8FromAnsi(p.metadataVersionCode));
    JSON apks = JSON::array();
    for (const std::string& a : p.metadataApks) apks.push_back(Utf8FromAnsi(a));
    m["apks"] = std::move(apks);
    if (!p.metadataProblem.empty()) m["problem"] = p.metadataProblem;
    j["metadata"] = std::move(m);
  }
  j["base"] = p.base.empty() ? JSON() : JSON(Utf8FromAnsi(p.base));
  JSON apks = JSON::array();
  for (const SplitAPKSummary& a : p.apks) {
    JSON one;
    one["name"] = Utf8FromAnsi(a.name);
    one["size"] = a.size;
    one["stored"] = a.stored;
    if (!a.problem.empty()) {
      one["problem"] = Utf8FromAnsi(a.problem);
    } else {
      one["split"] = a.split ? JSON(Utf8FromAnsi(*a.split)) : JSON();
      one["kind"] = a.kind;
      one["serves"] = a.serves.empty() ? JSON() : JSON(Utf8FromAnsi(a.serves));
      one["package"] = Utf8FromAnsi(a.package);
      one["versionCode"] = a.versionCode ? JSON(*a.versionCode) : JSON();
      one["signers"] = a.signers;
      one["verdict"] = a.verdict;
      one["locales"] = a.locales;
      one["densities"] = a.densities;
      one["nativeAbis"] = a.nativeAbis;
    }
    apks.push_back(std::move(one));
  }
  j["splits"] = std::move(apks);
  JSON notOpened = JSON::array();
  for (const std::string& n : p.notOpened) notOpened.push_back(Utf8FromAnsi(n));
  j["notOpened"] = std::move(notOpened);
  j["verdict"] = p.verdict;
  j["problems"] = Findings(p.problems);
  j["notes"] = Findings(p.notes);
  return j;
}
