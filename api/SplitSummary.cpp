/*
 * Summarises a split package, given as one container or as separate APK files, and renders it as
 * JSON. SummarizeContainer and SummarizeSet each obtain a SplitPackage and a function giving the
 * bytes of its i-th APK; SummarizeSplitPackage then picks a lead APK, makes its summary that of
 * the whole, and judges every APK and the set. SigningOfContainer opens a container the same way
 * but yields one signing report per inner APK. Container reads pass through a PagedSource, which
 * has to outlive the SplitContainer reading from it.
 */
#include "api/SplitSummary.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <mutex>

#include "android/SplitPackage.h"
#include "common/Text.h"
#include "fileaccess/FileSource.h"
#include "signing/APKSigning.h"

namespace apkinfo {

namespace {

using JSON = nlohmann::ordered_json;

// A container's source with the pages it was last read at kept in memory:
// the set's checks and then each inner APK's summary read the same few places
// of every inner APK (its end record, directory, manifest, signing block) in
// small pieces, which a file answers with a system call each. Reads of a page
// or more pass through; at most kPages pages of kPageSize bytes are kept.
class PagedSource : public ByteSource {
 public:
  explicit PagedSource(ByteSource& base) : base_(base) {}
  uint64_t Size() const override { return base_.Size(); }
  const uint8_t* Data() const override { return base_.Data(); }
  bool ReadAt(uint64_t offset, void* out, size_t n) override {
    // Written without offset + n, which could wrap around; once the first test has passed, Size()
    // - offset cannot.
    if (offset > Size() || n > Size() - offset) return false;
    // Large reads take neither the lock nor a page, so callers on several threads can reach base_
    // at the same time.
    if (n >= kPageSize) return base_.ReadAt(offset, out, n);
    // Held until the copy is done, because another thread's miss could refill the page Fetch has
    // just returned.
    std::lock_guard<std::mutex> hold(turn_);
    uint8_t* to = static_cast<uint8_t*>(out);
    while (n > 0) {
      const Page* page = Fetch(offset / kPageSize);
      if (page == nullptr) return false;
      const size_t at = static_cast<size_t>(offset % kPageSize);
      // A read may straddle two pages: 100 bytes at offset 65,500 take 36 from the end of page 0
      // and the other 64 from the start of page 1.
      const size_t take = std::min(n, page->bytes.size() - at);
      memcpy(to, page->bytes.data() + at, take);
      to += take;
      offset += take;
      n -= take;
    }
    return true;
  }

 private:
  static constexpr size_t kPageSize = 64 * 1024;
  static constexpr size_t kPages = 16;
  struct Page {
    // UINT64_MAX marks a slot that holds nothing; no offset divided by kPageSize can give it.
    uint64_t index = UINT64_MAX;
    uint64_t used = 0;  // when it was last read, by clock_
    std::vector<uint8_t> bytes;
  };

  // The page of that index, read from the base in place of the one read
  // longest ago when it is not kept; null when the base cannot read it.
  const Page* Fetch(uint64_t index) {
    // One pass both looks for the page and finds the slot to give up. Slots not yet filled have
    // used 0, below any value of the counter, so they go first.
    Page* oldest = &pages_[0];
    for (Page& p : pages_) {
      if (p.index == index) {
        p.used = ++clock_;
        return &p;
      }
      if (p.used < oldest->used) oldest = &p;
    }
    const uint64_t start = index * kPageSize;
    // The last page is shorter: in a source of 100,000 bytes, page 1 starts at 65,536 and holds
    // 34,464. ReadAt has checked the range, so start lies before the end.
    oldest->bytes.resize(static_cast<size_t>(std::min<uint64_t>(kPageSize, Size() - start)));
    if (!base_.ReadAt(start, oldest->bytes.data(), oldest->bytes.size())) {
      // The slot's old bytes may be partly overwritten, so it must no longer answer to its old
      // index; used 0 makes it the first to be refilled.
      oldest->index = UINT64_MAX;
      oldest->used = 0;
      return nullptr;
    }
    oldest->index = index;
    oldest->used = ++clock_;
    return oldest;
  }

  ByteSource& base_;
  // Guards pages_ and clock_.
  std::mutex turn_;
  std::array<Page, kPages> pages_;
  uint64_t clock_ = 0;
};

JSON Findings(const std::vector<SplitPackageFinding>& list) {
  // A finding that names no APK gets a null "apk", so each entry has the same three keys.
  JSON out = JSON::array();
  for (const SplitPackageFinding& f : list)
    out.push_back(JSON{{"code", f.code}, {"apk", f.apk.empty() ? JSON() : JSON(UTF8FromANSI(f.apk))},
                       {"detail", UTF8FromANSI(f.detail)}});
  return out;
}

std::vector<SplitPackageFinding> Copy(const std::vector<SplitFinding>& list) {
  std::vector<SplitPackageFinding> out;
  for (const SplitFinding& f : list) out.push_back({f.code, f.apk, f.detail});
  return out;
}

}  // namespace

namespace {

// s (fileSize and digests set, of the whole) from the package p whose APKs'
// bytes bytes(i) gives: the base's summary and splitPackage.
void SummarizeSplitPackage(const SplitPackage& p, const std::function<ByteSource*(size_t)>& bytes,
                           const SummaryOptions& options, PackageSummary& s) {
  // Built apart from s and moved in at the end, because s is replaced as a whole by the lead's
  // summary on the way.
  SplitPackageSummary out;
  out.format = p.format;
  out.metadataFile = p.metadata.file;
  out.metadataPackage = p.metadata.package;
  out.metadataVersionCode = p.metadata.versionCode;
  out.metadataRead = p.metadata.read;
  out.metadataAPKs = p.metadata.apks;
  out.notOpened = p.notOpened;
  out.problems = Copy(p.problems);
  out.notes = Copy(p.notes);
  // The package's summary is the base's; without a base, the first APK's
  // that reads.
  int lead = p.base;
  for (size_t i = 0; lead < 0 && i < p.apks.size(); ++i)
    if (p.apks[i].read.ok()) lead = static_cast<int>(i);
  // On this return s keeps the size and digests of the whole, and splitPackage stays unset.
  if (lead < 0) {
    s.error = p.apks.empty() ? "a split package without APKs" : "a split package none of whose APKs reads";
    return;
  }
  // Saved because the assignment from SummarizeSource overwrites all of s, while these values
  // describe the container or set and not the lead APK.
  const uint64_t wholeSize = s.fileSize;
  const std::optional<std::string> md5 = s.md5, sha1 = s.sha1, sha256 = s.sha256;
  const std::vector<std::string> wholeProblems = s.problems;
  SummaryOptions inner = options;
  // Hashing an inner APK would be wasted: the digests reported are those of the whole, put back
  // below.
  inner.digests = false;
  s = SummarizeSource(*bytes(static_cast<size_t>(lead)), inner);
  s.fileSize = wholeSize;
  s.md5 = md5, s.sha1 = sha1, s.sha256 = sha256;
  s.problems.insert(s.problems.begin(), wholeProblems.begin(), wholeProblems.end());
  // Left empty when the lead merely took the place of a missing base.
  if (p.base >= 0) out.base = p.Base()->name;
  const int32_t baseSDK = s.minSDK;
  // Without options.verify, allVerified starts false, so the set cannot come out as "verified"
  // whatever its APKs say.
  bool allVerified = options.verify, anyFailed = false;
  for (size_t i = 0; i < p.apks.size(); ++i) {
    const InnerAPK& a = p.apks[i];
    SplitAPKSummary one;
    one.name = a.name;
    one.size = a.size;
    one.stored = a.stored;
    one.read = a.read;
    if (a.read.ok()) {
      if (!a.split.empty()) one.split = a.split;
      one.kind = SplitKindText(a.kind);
      one.serves = a.serves;
      one.package = a.package;
      // stoll throws on text that is no number or does not fit; versionCode then stays unset and
      // the APK is still listed.
      try {
        one.versionCode = std::stoll(a.versionCode);
      } catch (...) {
      }
      // What it serves beside its name: its own resource table's locales and
      // densities, its native code's ABIs.
      if (static_cast<int>(i) == lead) {
        // The lead was summarised above, so its results are reused instead of reading it a second
        // time.
        one.signers = s.signers;
        one.verdict = s.verdict;
        one.locales = s.locales;
        one.densities = s.densities;
        one.nativeABIs = s.nativeABIs;
      } else {
        SummaryOptions o = inner;
        // A split is judged at the lead's minimum SDK, so that all APKs of the set are held to the
        // same platform range.
        o.signingMinSDK = baseSDK;
        const PackageSummary own = SummarizeSource(*bytes(i), o);
        one.signers = own.signers;
        // An APK that opened but could not be summarised counts as failed, which fails the set
        // below.
        one.verdict = own.error.empty() ? own.verdict : "failed";
        one.locales = own.locales;
        one.densities = own.densities;
        one.nativeABIs = own.nativeABIs;
      }
    }
    // Two APKs "verified" and one "not verified" give a set that is "not verified"; one
    // "unsigned", "failed" or unreadable APK makes it "failed".
    if (one.verdict != "verified") allVerified = false;
    if (one.verdict == "failed" || one.verdict == "unsigned" || !one.read.ok()) anyFailed = true;
    out.apks.push_back(std::move(one));
  }
  // Problems of the set itself outrank the APKs' verdicts: with one problem listed, even a set of
  // verified APKs is "failed".
  out.verdict = !out.problems.empty() || anyFailed ? "failed" : allVerified ? "verified" : "not verified";
  s.splitPackage = std::move(out);
}

}  // namespace

void SummarizeContainer(ByteSource& source, const SummaryOptions& options, PackageSummary& s) {
  // Declared before the container that keeps reading through it, so it is destroyed after it.
  PagedSource paged(source);
  SplitContainer container;
  if (const Status opened = container.Open(&paged, SplitLimits()); !opened.ok()) {
    s.error = "not a split package (" + opened.message() + ")";
    return;
  }
  SummarizeSplitPackage(container.Package(), [&](size_t i) { return container.APKSource(i); }, options, s);
}

PackageSummary SummarizeSet(const std::vector<std::string>& paths, const SummaryOptions& options) {
  PackageSummary s;
  // Owns the open files, while set holds plain pointers to them. Moving a unique_ptr does not move
  // its file, so the pointers hold as the vector grows.
  std::vector<std::unique_ptr<FileSource>> files;
  std::vector<std::pair<std::string, ByteSource*>> set;
  for (const std::string& path : paths) {
    std::unique_ptr<FileSource> file;
    if (const Status opened = FileSource::Open(path, &file); !opened.ok()) {
      s.error = "cannot open " + path + " (" + opened.message() + ")";
      return s;
    }
    s.fileSize += file->Size();
    set.emplace_back(path, file.get());
    files.push_back(std::move(file));
  }
  const SplitPackage p = ReadInstallSet(set, SplitLimits());
  // bytes(i) indexes set by the position in p.apks, so this relies on ReadInstallSet keeping the
  // order of set.
  SummarizeSplitPackage(p, [&](size_t i) { return set[i].second; }, options, s);
  return s;
}

bool SigningOfContainer(const std::string& path, const SigningOptions& options, bool withAnomalies,
                        std::string* format, std::vector<InnerSigning>* out) {
  std::unique_ptr<FileSource> source;
  if (!FileSource::Open(path, &source).ok()) return false;
  PagedSource paged(*source);
  SplitContainer container;
  if (!container.Open(&paged, SplitLimits()).ok()) return false;
  const SplitPackage& p = container.Package();
  *format = p.format;
  const int baseSDK = p.Base() != nullptr ? p.Base()->minSDK : 0;
  for (size_t i = 0; i < p.apks.size(); ++i) {
    InnerSigning one;
    one.name = p.apks[i].name;
    ByteSource* bytes = container.APKSource(i);
    // An inner APK without bytes still gets an entry, with the reason as its error, so out has one
    // entry per APK in the package's order.
    if (bytes == nullptr) {
      one.report.error = p.apks[i].read.message();
    } else {
      SigningOptions o = options;
      // Replaces the caller's minSDK for each APK: splits get the base's, and the base itself gets
      // 0.
      o.minSDK = static_cast<int>(i) == p.base ? 0 : baseSDK;
      o.hasV4Signature = false;
      Diagnostics diag;
      one.report = ReadAPKSigning(*bytes, o, withAnomalies ? &diag : nullptr);
      one.anomalies = diag.Items();
    }
    out->push_back(std::move(one));
  }
  return true;
}

JSON SplitPackageJSON(const SplitPackageSummary& p) {
  // ordered_json writes keys in the order they are first assigned, so moving an assignment here
  // reorders the output. Missing values are written as null instead of being left out.
  JSON j;
  j["format"] = p.format;
  if (p.metadataFile.empty()) {
    j["metadata"] = nullptr;
  } else {
    JSON m;
    m["file"] = p.metadataFile;
    m["package"] = p.metadataPackage.empty() ? JSON() : JSON(UTF8FromANSI(p.metadataPackage));
    m["versionCode"] = p.metadataVersionCode.empty() ? JSON() : JSON(UTF8FromANSI(p.metadataVersionCode));
    JSON apks = JSON::array();
    for (const std::string& a : p.metadataAPKs) apks.push_back(UTF8FromANSI(a));
    m["apks"] = std::move(apks);
    if (!p.metadataRead.ok()) m["problem"] = p.metadataRead.message();
    j["metadata"] = std::move(m);
  }
  j["base"] = p.base.empty() ? JSON() : JSON(UTF8FromANSI(p.base));
  JSON apks = JSON::array();
  for (const SplitAPKSummary& a : p.apks) {
    JSON one;
    one["name"] = UTF8FromANSI(a.name);
    one["size"] = a.size;
    one["stored"] = a.stored;
    // An unreadable APK has "problem" in place of all keys from "split" to "nativeAbis"; readers
    // must test for it first.
    if (!a.read.ok()) {
      one["problem"] = UTF8FromANSI(a.read.message());
    } else {
      one["split"] = a.split ? JSON(UTF8FromANSI(*a.split)) : JSON();
      one["kind"] = a.kind;
      one["serves"] = a.serves.empty() ? JSON() : JSON(UTF8FromANSI(a.serves));
      one["package"] = UTF8FromANSI(a.package);
      one["versionCode"] = a.versionCode ? JSON(*a.versionCode) : JSON();
      one["signers"] = a.signers;
      one["verdict"] = a.verdict;
      one["locales"] = a.locales;
      one["densities"] = a.densities;
      one["nativeAbis"] = a.nativeABIs;
    }
    apks.push_back(std::move(one));
  }
  j["splits"] = std::move(apks);
  JSON notOpened = JSON::array();
  for (const std::string& n : p.notOpened) notOpened.push_back(UTF8FromANSI(n));
  j["notOpened"] = std::move(notOpened);
  j["verdict"] = p.verdict;
  j["problems"] = Findings(p.problems);
  j["notes"] = Findings(p.notes);
  return j;
}

}  // namespace apkinfo
