#include "signing/APKSigning.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "android/BinaryXML.h"
#include "android/Manifest.h"
#include "common/Failure.h"
#include "signing/BlockSchemes.h"
#include "signing/SchemeCrypto.h"
#include "signing/SigningContext.h"
#include "signing/V1Scheme.h"
#include "signing/Verdict.h"

namespace apkinfo {

namespace {

// The compiled manifest is a few KiB in real packages.
constexpr size_t kMaxManifestXML = 8u << 20;

// android:targetSandboxVersion (on <manifest>).
constexpr uint32_t kAttrTargetSandboxVersion = 0x0101054c;

// The least work worth a thread of its own in verification.
constexpr uint64_t kBytesPerWorker = 256u << 10;

// Verification reads a file of at most this size whole, once, and digests it
// from memory; a larger one is read in pieces where each digest needs them,
// so that what it holds does not grow with the file (nor with the number of
// files verified side by side).
constexpr uint64_t kMaxWholeRead = 16u << 20;

// What the verifications running at once in the process hold of files read
// whole, at most: a file that would take them past it is read in pieces, as
// a large one is (the same bytes, the same report). So memory does not grow
// with the number of threads verifying side by side beyond what reading in
// pieces holds per thread (at -j 64, 16 MiB each held 1 GiB).
constexpr uint64_t kWholeReadBudget = 64u << 20;

std::atomic<uint64_t> wholeReadHeld{0};

// A share of kWholeReadBudget, given back when it ends.
class WholeReadShare {
 public:
  // Takes size bytes of the budget when they are free; Held() says whether.
  explicit WholeReadShare(uint64_t size) {
    uint64_t held = wholeReadHeld.load(std::memory_order_relaxed);
    do {
      if (size > kWholeReadBudget - held) return;
    } while (!wholeReadHeld.compare_exchange_weak(held, held + size, std::memory_order_relaxed));
    size_ = size;
  }
  ~WholeReadShare() {
    if (size_ > 0) wholeReadHeld.fetch_sub(size_, std::memory_order_relaxed);
  }
  WholeReadShare(const WholeReadShare&) = delete;
  WholeReadShare& operator=(const WholeReadShare&) = delete;
  bool Held() const { return size_ > 0; }

 private:
  uint64_t size_ = 0;
};

// The target SDK: android:targetSdkVersion of the first <uses-sdk>, the
// minimum when it names none.
int TargetSDKVersion(const XMLDocument& doc, int minSDK) {
  if (ManifestRoot(doc) == nullptr) return minSDK;
  for (size_t i : doc.Children(0)) {
    const XMLElement& e = doc.Elements()[i];
    if (!doc.NameIs(e, u"uses-sdk")) continue;
    const XMLAttribute* a =
        doc.FindAndroidAttribute(e, kAttrTargetSDKVersion, u"targetSdkVersion");
    int32_t v = 0;
    if (a == nullptr) return minSDK;
    if (IntegerValue(doc, *a, &v)) return v;
    std::u16string text;
    return doc.RawString(*a, &text) && !text.empty() ? kCodenameSDK : minSDK;
  }
  return minSDK;
}

// The minimum and target SDK from AndroidManifest.xml, the default of 1 and
// why when it cannot be read.
void ReadSDKLevels(SigningContext& c) {
  SigningReport& r = c.report;
  for (const APKEntry& e : c.layout.entries) {
    if (e.name != "AndroidManifest.xml") continue;
    std::vector<uint8_t> xml;
    if (const Status read = ReadEntryBytes(c.source, e, kMaxManifestXML, &xml); !read.ok()) {
      r.minSDKSource = "AndroidManifest.xml cannot be read: " + read.message();
      return;
    }
    XMLDocument doc;
    if (const Status loaded = doc.Load(xml.data(), xml.size()); !loaded.ok()) {
      r.minSDKSource = "AndroidManifest.xml does not read: " + loaded.message();
      return;
    }
    r.minSDK = MinSDKVersion(doc);
    r.targetSDK = TargetSDKVersion(doc, r.minSDK);
    if (const XMLElement* root = ManifestRoot(doc)) {
      const XMLAttribute* a = doc.FindAndroidAttribute(*root, kAttrTargetSandboxVersion, u"targetSandboxVersion");
      int32_t v = 0;
      if (a != nullptr && IntegerValue(doc, *a, &v)) r.targetSandboxVersion = v;
    }
    r.minSDKSource = "manifest";
    return;
  }
  r.minSDKSource = "no AndroidManifest.xml";
}

// The schemes Android uses, each verified unless it already failed. The
// block schemes share one pass over the file for their content digests; v1
// reads every entry. With threads to spare they run side by side: nothing
// of the one is touched by the other.
void VerifySchemes(SigningContext& c, V1Scheme& v1, BlockSchemes& blocks) {
  SigningReport& r = c.report;
  r.verified = true;
  auto run = [&](Scheme scheme) {
    SchemeResult& result = r.Result(scheme);
    if (!result.usedByAndroid || result.status != SchemeStatus::kNotChecked) return;
    const Status status = scheme == Scheme::kV1 ? v1.Verify() : blocks.Verify(scheme);
    result.status = status.ok() ? SchemeStatus::kVerified : SchemeStatus::kFailed;
    result.reason = status.message();
  };
  auto blockWork = [&] {
    for (Scheme s : {Scheme::kV2, Scheme::kV3, Scheme::kV31}) run(s);
  };
  if (c.threads > 1 && r.v1Result.usedByAndroid && c.source.Size() >= c.minWorkerBytes) {
    std::future<void> side = StartOrRun(blockWork);
    run(Scheme::kV1);
    side.get();
  } else {
    run(Scheme::kV1);
    blockWork();
  }
}

// After the verdict: the source stamp, and with verification the v4
// signature, each its own row.
void ReadStampAndV4(SigningContext& c, const V1Scheme& v1, const SigningOptions& options) {
  SigningReport& r = c.report;
  // What each scheme digested, for the stamp to have signed; v1's only where
  // Android reads v1 at this SDK (as apksigner, which checks the stamp's
  // signature over a digest only of a scheme it verified).
  SchemeDigests digests;
  if (c.verify) {
    if (c.present.Has(Scheme::kV1) && r.v1Result.usedByAndroid && !v1.ManifestBytes().empty())
      digests[kStampSchemeV1][kStampDigestSHA256] =
          DigestBytes("SHA256", v1.ManifestBytes().data(), v1.ManifestBytes().size());
    const SchemeSigners* blocks[] = {&r.v2, &r.v3};
    const uint32_t numbers[] = {kStampSchemeV2, kStampSchemeV3};
    for (int i = 0; i < 2; ++i)
      for (const BlockSigner& s : blocks[i]->signers)
        for (const AlgorithmBytes& d : s.digests)
          if (const uint32_t id = StampDigestOf(d.algorithm))
            digests[numbers[i]].emplace(id, std::vector<uint8_t>(d.bytes.data, d.bytes.data + d.bytes.size));
  }
  r.stamp = ReadSourceStamp(c.source, c.layout, r.blockStatus() == BlockStatus::kFound ? &r.block : nullptr, digests,
                            c.verify, &c.certificates);
  if (!options.hasV4Signature) return;
  r.v4File = options.v4Name;
  r.v4Result.usedByAndroid = true;
  if (!c.verify) {
    r.v4Result.status = SchemeStatus::kNotChecked;
    return;
  }
  r.v4Result.status = SchemeStatus::kFailed;
  if (!options.v4Read.ok()) {
    r.v4Result.reason = options.v4Read.message();
    return;
  }
  const Status parsed =
      ParseV4Signature(options.v4Signature.data(), options.v4Signature.size(), options.v4SignatureSize, &r.v4);
  if (!parsed.ok()) {
    r.v4Result.reason = parsed.message();
    return;
  }
  r.hasV4 = true;
  // The signer it repeats: v3's when the APK has one, else v2's.
  const SchemeSigners& block = !r.v3.signers.empty() ? r.v3 : r.v2;
  const BlockSigner* signer = block.signers.empty() ? nullptr : &block.signers.front();
  const Status verified = VerifyV4Signature(c.source, r.v4, signer);
  if (!verified.ok()) {
    r.v4Result.reason = verified.message();
    return;
  }
  r.v4Result.status = SchemeStatus::kVerified;
}

}  // namespace

const char* SchemeStatusText(SchemeStatus status) {
  switch (status) {
    case SchemeStatus::kAbsent: return "absent";
    case SchemeStatus::kNotChecked: return "not checked";
    case SchemeStatus::kVerified: return "verified";
    case SchemeStatus::kFailed: return "failed";
  }
  return "absent";
}

SigningReport ReadAPKSigning(ByteSource& source, const SigningOptions& options, Diagnostics* diag) {
  SigningReport report;
  // Verification reads every byte: a small file is then read once, whole,
  // and every digest works from memory.
  std::unique_ptr<WholeReadShare> share;  // outlives the bytes it is for
  std::vector<uint8_t> whole;
  std::unique_ptr<MemorySource> memory;
  ByteSource* from = &source;
  if (options.verify && source.Data() == nullptr) {
    // Only an archive is read whole, and only a small one.
    APKLayout probe;
    if (const Status read = ReadLayout(source, &probe); !read.ok()) {
      report.error = failure::kNotZip;
      report.errorDetail = read.message();
      return report;
    }
  }
  if (options.verify && source.Data() == nullptr && source.Size() <= kMaxWholeRead && source.Size() > 0)
    share.reset(new WholeReadShare(source.Size()));
  if (share != nullptr && share->Held()) {
    whole.resize(static_cast<size_t>(source.Size()));
    if (!source.ReadAt(0, whole.data(), whole.size())) {
      report.error = failure::kCannotRead;
      return report;
    }
    memory.reset(new MemorySource(whole.data(), whole.size()));
    from = memory.get();
  }
  unsigned threads = options.threads;
  if (threads == 0 && options.verify) threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
  SigningContext c(*from, diag, report, options.verify, threads, options.threads == 0 ? kBytesPerWorker : 1);
  if (const Status read = ReadLayout(c.source, &c.layout); !read.ok()) {
    report.error = failure::kNotZip;
    report.errorDetail = read.message();
    return report;
  }
  ReadSDKLevels(c);
  if (options.minSDK > 0) {
    report.minSDK = options.minSDK;
    report.minSDKSource = "the base APK's";
  }
  BlockSchemes blocks(c);
  V1Scheme v1(c);
  blocks.Read();
  v1.Read();
  blocks.ReportStripping();
  ReportSignersDiffer(c);

  const Status planned = PlanSchemes(c);
  // What fails before any digest is taken.
  for (Scheme s : kSchemes) {
    SchemeResult& result = report.Result(s);
    if (!result.usedByAndroid) continue;
    const Status fault = s == Scheme::kV1 ? v1.Precheck() : blocks.Precheck(s);
    if (fault.ok()) continue;
    result.status = SchemeStatus::kFailed;
    result.reason = fault.message();
  }
  if (options.verify) VerifySchemes(c, v1, blocks);
  Conclude(c, planned);
  ReadStampAndV4(c, v1, options);
  return report;
}

SigningReport ReadAPKSigningFile(const std::string& path, const SigningOptions& options, Diagnostics* diag) {
  std::unique_ptr<FileSource> file;
  if (const Status opened = FileSource::Open(path, &file); !opened.ok()) {
    SigningReport report;
    report.error = opened.code() == Status::Code::kUnsupported ? failure::kNotRegularFile : failure::kCannotOpen;
    report.errorDetail = opened.message();
    return report;
  }
  if (!options.verify || options.hasV4Signature) return ReadAPKSigning(*file, options, diag);
  // The .idsig: the one named, or the one beside the APK when there is one.
  SigningOptions withV4 = options;
  const std::string idsig = !options.v4SignaturePath.empty() ? options.v4SignaturePath
                            : options.v4Beside                ? path + ".idsig"
                                                              : std::string();
  if (!idsig.empty()) {
    std::unique_ptr<FileSource> v4;
    const Status opened = FileSource::Open(idsig, &v4);
    if (opened.ok()) {
      withV4.hasV4Signature = true;
      withV4.v4Name = idsig;
      withV4.v4SignatureSize = v4->Size();
      withV4.v4Signature.resize(static_cast<size_t>(std::min<uint64_t>(v4->Size(), kMaxV4SignedParts + 12)));
      if (!v4->ReadAt(0, withV4.v4Signature.data(), withV4.v4Signature.size()))
        withV4.v4Read = Status::IOError("the .idsig cannot be read");
    } else if (!options.v4SignaturePath.empty()) {
      withV4.hasV4Signature = true;
      withV4.v4Name = idsig;
      withV4.v4Read = opened.Context("cannot open the .idsig");
    }
  }
  return ReadAPKSigning(*file, withV4, diag);
}

}  // namespace apkinfo

