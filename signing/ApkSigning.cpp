#include "signing/ApkSigning.h"

#include <openssl/evp.h>

#include <algorithm>
#include <future>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <thread>

#include "android/BinaryXml.h"
#include "android/Manifest.h"
#include "common/Bytes.h"
#include "common/Diagnostics.h"
#include "signing/JarSignature.h"
#include "signing/SchemeCrypto.h"

namespace signing {

namespace {

// Bounds on what is held in memory whole: the text files of v1 signing and
// the compiled manifest are a few KiB in real packages, a PKCS#7 block a few
// certificates.
constexpr size_t kMaxJarTextFile = 32u << 20;
constexpr size_t kMaxSignatureBlockFile = 1u << 20;
constexpr size_t kMaxManifestXml = 8u << 20;

// The least work worth a thread of its own in verification.
constexpr uint64_t kBytesPerWorker = 256u << 10;

constexpr int kSdkN = 24;  // Android 7.0: APK Signature Scheme v2
constexpr int kSdkP = 28;  // Android 9: v3
constexpr int kSdkR = 30;  // Android 11: a target SDK from here needs v2 or later
constexpr int kSdkT = 33;  // Android 13: v3.1

const char kManifestName[] = "META-INF/MANIFEST.MF";

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A file directly in META-INF/ (not in a folder below it).
bool InMetaInf(const std::string& name) {
  return name.compare(0, 9, "META-INF/") == 0 && name.size() > 9 && name.find('/', 9) == std::string::npos;
}

// META-INF/<base>.RSA|.DSA|.EC, any case of the extension: *base is the name
// without it.
bool IsSignatureBlock(const std::string& name, std::string* base) {
  if (!InMetaInf(name)) return false;
  const std::string upper = Upper(name);
  for (const char* ext : {".RSA", ".DSA", ".EC"}) {
    if (EndsWith(upper, ext)) {
      *base = name.substr(0, name.size() - std::string(ext).size());
      return true;
    }
  }
  return false;
}

// What v1 signing does not digest: the manifest, the signature files and
// directories.
bool IsOutsideV1(const std::string& name) {
  if (name == kManifestName || EndsWith(name, "/")) return true;
  if (!InMetaInf(name)) return false;
  const std::string upper = Upper(name);
  return EndsWith(upper, ".SF") || EndsWith(upper, ".RSA") || EndsWith(upper, ".DSA") || EndsWith(upper, ".EC") ||
         upper.compare(9, 4, "SIG-") == 0;
}

std::string ItemWhere(int index, const std::string& name) {
  return "item " + std::to_string(index) + " '" + name + "'";
}

const char* SchemeName(int scheme) {
  static const char* kNames[] = {"v1", "v2", "v3", "v3.1"};
  return kNames[scheme];
}

// Which scheme Android at sdk reads (-1: none it can use).
int SchemeAt(int sdk, const bool present[4]) {
  if (sdk >= kSdkT && present[3]) return 3;
  if (sdk >= kSdkP && present[2]) return 2;
  if (sdk >= kSdkN && present[1]) return 1;
  return present[0] ? 0 : -1;
}

// The work of one call: the report and what verification needs besides.
class Reader {
 public:
  Reader(ByteSource& source, Diagnostics* diag, SigningReport* report, bool verify, unsigned threads,
         uint64_t minWorkerBytes)
      : source_(source), diag_(diag), r_(*report), verify_(verify), threads_(threads),
        minWorkerBytes_(minWorkerBytes) {}

  void SetMinSdk(int sdk) { minSdkOverride_ = sdk; }
  bool ReadStructure();
  // Before verification: each scheme's status and whether Android uses it
  // at some SDK from the minimum up; faults that need no digest.
  void Plan();
  void Verify();
  void Conclude();
  // After Conclude: the source stamp, and with verification the v4 signature.
  void ReadStampAndV4(const SigningOptions& options);

 private:
  void Report(const char* code, const std::string& where, const std::string& detail) {
    if (diag_ != nullptr) diag_->Report(code, where, detail);
  }
  void ReadMinSdk();
  void ReadBlock();
  void ReadSchemeValue(uint32_t id, SchemeSigners* out);
  void ReadV1();
  void CheckCertificates(const std::vector<CertificateSummary>& certs, const std::string& where);
  void CompareSigners();
  bool VerifyBlockScheme(int scheme, SchemeSigners& s, std::string* why);
  bool VerifyBlockSigner(const BlockSigner& signer, std::string* why);
  bool VerifyV1(std::string* why);
  bool VerifyEntries(std::string* why);
  bool VerifySfAgainstManifest(JarSigner& signer, std::set<std::string>* covered, bool* whole, std::string* why);
  SchemeResult& Result(int scheme) {
    SchemeResult* results[] = {&r_.v1Result, &r_.v2Result, &r_.v3Result, &r_.v31Result};
    return *results[scheme];
  }
  bool Present(int scheme) const {
    switch (scheme) {
      case 0: return !r_.v1.empty() || r_.hasManifest;
      case 1: return found_[1];
      case 2: return found_[2];
      default: return found_[3];
    }
  }

  ByteSource& source_;
  Diagnostics* diag_;
  SigningReport& r_;
  // Without verification only what the report shows is read: the .SF's
  // main section, and of MANIFEST.MF only that it is there.
  bool verify_;
  unsigned threads_;  // for verification: the block schemes beside v1, whose entries are split among the rest
  uint64_t minWorkerBytes_;  // what a thread takes at least (1 when the caller chose the count)
  ApkLayout layout_;
  bool found_[4] = {false, false, false, false};
  std::vector<uint8_t> manifestBytes_;
  JarManifest manifest_;
  bool manifestParsed_ = false;
  std::vector<uint8_t> sha256_, sha512_;
  bool digestsMade_ = false;
  std::string digestProblem_;
  std::string missing_;  // an SDK level at which Android finds no signature
  CertificateCache certificates_;
  int minSdkOverride_ = 0;
};

bool Reader::ReadStructure() {
  std::string why;
  if (!ReadLayout(source_, &layout_, &why)) {
    r_.error = why;
    return false;
  }
  ReadMinSdk();
  if (minSdkOverride_ > 0) {
    r_.minSdk = minSdkOverride_;
    r_.minSdkSource = "the base's";
  }
  ReadBlock();
  ReadV1();
  CompareSigners();
  return true;
}

// The target SDK: android:targetSdkVersion of the first <uses-sdk>, the
// minimum when it names none.
int TargetSdkVersion(const android::XmlDocument& doc, int minSdk) {
  if (android::ManifestRoot(doc) == nullptr) return minSdk;
  for (size_t i : doc.Children(0)) {
    const android::XmlElement& e = doc.Elements()[i];
    if (!doc.NameIs(e, u"uses-sdk")) continue;
    const android::XmlAttribute* a =
        doc.FindAndroidAttribute(e, android::kAttrTargetSdkVersion, u"targetSdkVersion");
    int32_t v = 0;
    if (a == nullptr) return minSdk;
    if (android::IntegerValue(doc, *a, &v)) return v;
    std::u16string text;
    return doc.RawString(*a, &text) && !text.empty() ? android::kCodenameSdk : minSdk;
  }
  return minSdk;
}

void Reader::ReadMinSdk() {
  for (const ZipEntry& e : layout_.entries) {
    if (e.name != "AndroidManifest.xml") continue;
    std::vector<uint8_t> xml;
    std::string why;
    if (!ReadEntryBytes(source_, e, kMaxManifestXml, &xml, &why)) {
      r_.minSdkSource = "AndroidManifest.xml cannot be read: " + why;
      return;
    }
    android::XmlDocument doc;
    if (!doc.Load(xml.data(), xml.size(), &why)) {
      r_.minSdkSource = "AndroidManifest.xml does not read: " + why;
      return;
    }
    r_.minSdk = android::MinSdkVersion(doc);
    r_.targetSdk = TargetSdkVersion(doc, r_.minSdk);
    r_.minSdkSource = "manifest";
    return;
  }
  r_.minSdkSource = "no AndroidManifest.xml";
}

void Reader::ReadStampAndV4(const SigningOptions& options) {
  // What each scheme digested, for the stamp to have signed.
  SchemeDigests digests;
  if (verify_) {
    if (Present(0) && !manifestBytes_.empty())
      digests[kStampSchemeV1][kStampDigestSha256] = DigestBytes("SHA256", manifestBytes_.data(), manifestBytes_.size());
    const SchemeSigners* blocks[] = {&r_.v2, &r_.v3};
    const uint32_t numbers[] = {kStampSchemeV2, kStampSchemeV3};
    for (int i = 0; i < 2; ++i)
      for (const BlockSigner& s : blocks[i]->signers)
        for (const AlgorithmBytes& d : s.digests)
          if (const uint32_t id = StampDigestOf(d.algorithm))
            digests[numbers[i]].emplace(id, std::vector<uint8_t>(d.bytes.data, d.bytes.data + d.bytes.size));
  }
  r_.stamp = ReadSourceStamp(source_, layout_, r_.blockStatus == BlockStatus::kFound ? &r_.block : nullptr,
                             digests, verify_, &certificates_);
  if (!options.hasV4Signature) return;
  r_.v4File = options.v4Name;
  r_.v4Result.usedByAndroid = true;
  if (!verify_) {
    r_.v4Result.status = SchemeStatus::kNotChecked;
    return;
  }
  std::string why;
  r_.v4Result.status = SchemeStatus::kFailed;
  if (!options.v4Problem.empty()) {
    r_.v4Result.reason = options.v4Problem;
    return;
  }
  if (!ParseV4Signature(options.v4Signature.data(), options.v4Signature.size(), options.v4SignatureSize, &r_.v4,
                        &why)) {
    r_.v4Result.reason = why;
    return;
  }
  r_.hasV4 = true;
  // The signer it repeats: v3's when the APK has one, else v2's.
  const SchemeSigners& block = !r_.v3.signers.empty() ? r_.v3 : r_.v2;
  const BlockSigner* signer = block.signers.empty() ? nullptr : &block.signers.front();
  if (!VerifyV4Signature(source_, r_.v4, signer, &why)) {
    r_.v4Result.reason = why;
    return;
  }
  r_.v4Result.status = SchemeStatus::kVerified;
}

void Reader::CheckCertificates(const std::vector<CertificateSummary>& certs, const std::string& where) {
  for (size_t i = 0; i < certs.size(); ++i)
    if (!certs[i].derProblem.empty())
      Report("sign.certificate-not-der", where + ", certificate " + std::to_string(i + 1), certs[i].derProblem);
}

void Reader::ReadSchemeValue(uint32_t id, SchemeSigners* out) {
  Span value;
  if (!r_.block.Find(id, &value)) return;
  const int scheme = id == kV2SchemeId ? 1 : id == kV3SchemeId ? 2 : 3;
  found_[scheme] = true;
  const std::string where = "signing block at offset " + HexText(r_.block.offset) + ", " + SchemeName(scheme);
  if (!ReadBlockSigners(value, id != kV2SchemeId, &out->signers, &out->problem, &certificates_)) {
    Report("sign.block-unreadable", where, "the signers do not read: " + out->problem);
    return;
  }
  for (size_t i = 0; i < out->signers.size(); ++i) {
    const BlockSigner& s = out->signers[i];
    const std::string signerWhere = where + " signer " + std::to_string(i + 1);
    if (!s.problem.empty()) Report("sign.block-unreadable", signerWhere, s.problem);
    CheckCertificates(s.certificates, signerWhere);
    for (size_t n = 0; n < s.lineage.size(); ++n)
      if (!s.lineage[n].certificate.derProblem.empty())
        Report("sign.certificate-not-der", signerWhere + ", lineage certificate " + std::to_string(n + 1),
               s.lineage[n].certificate.derProblem);
  }
}

void Reader::ReadBlock() {
  r_.blockStatus = ReadSigningBlock(source_, layout_, &r_.block, &r_.blockProblem);
  if (r_.blockStatus == BlockStatus::kUnreadable) {
    Report("sign.block-unreadable", "signing block in front of the central directory at " + HexText(layout_.cdOffset),
           r_.blockProblem);
    return;
  }
  if (r_.blockStatus != BlockStatus::kFound) return;
  for (const std::string& irregular : r_.block.irregularities)
    Report("sign.block-id-repeated", "signing block at offset " + HexText(r_.block.offset), irregular);
  ReadSchemeValue(kV2SchemeId, &r_.v2);
  ReadSchemeValue(kV3SchemeId, &r_.v3);
  ReadSchemeValue(kV31SchemeId, &r_.v31);
}

void Reader::ReadV1() {
  // Every name v1 looks up lies directly in META-INF/; the first entry of a
  // name is the one taken.
  std::map<std::string, size_t> byName;
  for (size_t i = 0; i < layout_.entries.size(); ++i)
    if (InMetaInf(layout_.entries[i].name)) byName.emplace(layout_.entries[i].name, i);
  auto manifest = byName.find(kManifestName);
  if (manifest != byName.end()) {
    r_.hasManifest = true;
  }
  if (manifest != byName.end() && verify_) {
    std::string why;
    if (!ReadEntryBytes(source_, layout_.entries[manifest->second], kMaxJarTextFile, &manifestBytes_, &why)) {
      r_.manifestProblem = "META-INF/MANIFEST.MF cannot be read: " + why;
    } else if (!ParseJarManifest(Span{manifestBytes_.data(), manifestBytes_.size()}, &manifest_, &why)) {
      r_.manifestProblem = "META-INF/MANIFEST.MF does not parse: " + why;
    } else {
      manifestParsed_ = true;
    }
  }
  for (size_t i = 0; i < layout_.entries.size(); ++i) {
    const ZipEntry& e = layout_.entries[i];
    std::string base;
    if (!IsSignatureBlock(e.name, &base)) continue;
    JarSigner signer;
    signer.blockName = e.name;
    signer.blockItem = static_cast<int>(i);
    const std::string where = ItemWhere(static_cast<int>(i), e.name);
    std::string why;
    if (!ReadEntryBytes(source_, e, kMaxSignatureBlockFile, &signer.blockBytes, &why)) {
      signer.problem = "it cannot be read: " + why;
    } else {
      ReadJarSignatureBlock(&signer, &certificates_);
      CheckCertificates(signer.certificates, where);
      if (signer.signerIndex > 0)
        Report("sign.v1-signer-not-first-certificate", where,
               "the SignerInfo names certificate " + std::to_string(signer.signerIndex + 1) + " of " +
                   std::to_string(signer.certificates.size()));
    }
    auto sf = byName.find(base + ".SF");
    if (sf != byName.end()) {
      signer.sigFileName = base + ".SF";
      std::string sfWhy;
      // Without verification the main section is all that is shown.
      auto mainRead = [](const std::vector<uint8_t>& b) { return MainSectionEnd(Span{b.data(), b.size()}) < b.size(); };
      const bool read = ReadEntryBytes(source_, layout_.entries[sf->second], kMaxJarTextFile, &signer.sfBytes, &sfWhy,
                                       verify_ ? nullptr : std::function<bool(const std::vector<uint8_t>&)>(mainRead));
      if (read && !verify_) signer.sfBytes.resize(MainSectionEnd(Span{signer.sfBytes.data(), signer.sfBytes.size()}));
      if (!read) {
        if (signer.problem.empty()) signer.problem = signer.sigFileName + " cannot be read: " + sfWhy;
      } else if (!ParseJarManifest(Span{signer.sfBytes.data(), signer.sfBytes.size()}, &signer.sf, &sfWhy)) {
        if (signer.problem.empty()) signer.problem = signer.sigFileName + " does not parse: " + sfWhy;
      } else {
        signer.sfParsed = true;
        if (const std::string* v = signer.sf.main.Get("X-Android-APK-Signed")) signer.apkSigned = *v;
        for (const auto& a : signer.sf.main.attributes)
          if (!DigestAttributeAlgorithm(a.first, "-Digest-Manifest").empty()) signer.sfDigests.push_back(a.first);
      }
    } else if (signer.problem.empty()) {
      signer.problem = "no " + base + ".SF";
    }
    // Stripping protection: the schemes the v1 signer says were also used.
    if (signer.sfParsed && !signer.apkSigned.empty()) {
      std::string text = signer.apkSigned;
      size_t pos = 0;
      while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        while (!item.empty() && item.front() == ' ') item.erase(0, 1);
        while (!item.empty() && item.back() == ' ') item.pop_back();
        if ((item == "2" && !found_[1]) || (item == "3" && !found_[2]))
          Report("sign.stripping-protection", ItemWhere(static_cast<int>(sf->second), signer.sigFileName),
                 "X-Android-APK-Signed names v" + item + ", and the APK has no v" + item + " signature");
        if (comma == std::string::npos) break;
        pos = comma + 1;
      }
    }
    r_.v1.push_back(std::move(signer));
  }
  // The v2 signer's own stripping protection: the other schemes it signed with.
  for (const BlockSigner& s : r_.v2.signers)
    for (const AttributeValue& a : s.attributes) {
      if (a.id != kStrippingProtectionId || a.value.size < 4) continue;
      const uint32_t scheme = bytes::LoadLE32(a.value.data);
      if (scheme == 3 && !found_[2])
        Report("sign.stripping-protection", "signing block at offset " + HexText(r_.block.offset) + ", v2",
               "the v2 signer says it also signed with v3, and the APK has no v3 signature");
    }
}

// The certificate that stands for a signer in comparisons between schemes.
std::string SignerKey(const CertificateSummary* c) { return c != nullptr ? c->sha256 : std::string(); }

std::set<std::string> V1Signers(const SigningReport& r) {
  std::set<std::string> out;
  for (const JarSigner& s : r.v1) out.insert(SignerKey(s.Signer()));
  return out;
}

std::set<std::string> BlockSigners(const SchemeSigners& s, bool oldest) {
  std::set<std::string> out;
  for (const BlockSigner& b : s.signers) {
    if (oldest && !b.lineage.empty()) out.insert(b.lineage.front().certificate.sha256);
    else out.insert(b.certificates.empty() ? std::string() : b.certificates.front().sha256);
  }
  return out;
}

void Reader::CompareSigners() {
  // Only signers that read are compared: a block that does not read has its own report.
  bool v1Read = !r_.v1.empty();
  for (const JarSigner& s : r_.v1) v1Read = v1Read && s.Signer() != nullptr;
  if (v1Read && found_[1] && r_.v2.problem.empty() && V1Signers(r_) != BlockSigners(r_.v2, false))
    Report("sign.signers-differ", "v1 and v2", "the v1 signature files and the v2 block name different signers");
  if (found_[1] && found_[2] && r_.v2.problem.empty() && r_.v3.problem.empty() &&
      BlockSigners(r_.v2, false) != BlockSigners(r_.v3, true))
    Report("sign.signers-differ", "v2 and v3",
           "the v3 signer (the oldest of its lineage) is not the v2 signer");
}

bool Reader::VerifyBlockSigner(const BlockSigner& s, std::string* why) {
  if (!s.problem.empty()) {
    *why = s.problem;
    return false;
  }
  bool anySupported = false;
  for (const AlgorithmBytes& sig : s.signatures) {
    if (SignatureAlgorithmName(sig.algorithm).empty()) continue;
    anySupported = true;
    std::string problem;
    if (!VerifySchemeSignature(sig.algorithm, s.publicKey, s.signedData, sig.bytes, &problem)) {
      *why = SignatureAlgorithmName(sig.algorithm) + ": " + problem;
      return false;
    }
  }
  if (!anySupported) {
    *why = "no signature of an algorithm Android knows";
    return false;
  }
  if (s.digests.size() != s.signatures.size()) {
    *why = "the signed data's digests and the signatures name different algorithms";
    return false;
  }
  for (size_t i = 0; i < s.digests.size(); ++i)
    if (s.digests[i].algorithm != s.signatures[i].algorithm) {
      *why = "the signed data's digests and the signatures name different algorithms";
      return false;
    }
  const CertificateSummary& first = s.certificates.front();
  if (first.publicKey.size() != s.publicKey.size ||
      !std::equal(first.publicKey.begin(), first.publicKey.end(), s.publicKey.data)) {
    *why = "the public key is not the first certificate's";
    return false;
  }
  if (s.hasSdkRange && (s.minSdk != s.signedMinSdk || s.maxSdk != s.signedMaxSdk)) {
    *why = "the SDK range of the signer record differs from the signed one";
    return false;
  }
  for (const AlgorithmBytes& d : s.digests) {
    const ContentDigestKind kind = ContentDigestOf(d.algorithm);
    if (kind != ContentDigestKind::kChunkedSha256 && kind != ContentDigestKind::kChunkedSha512) continue;
    if (!digestsMade_) {
      digestsMade_ = true;
      if (!ComputeContentDigests(source_, layout_, r_.block.offset, &sha256_, &sha512_, &digestProblem_))
        sha256_.clear(), sha512_.clear();
    }
    if (!digestProblem_.empty()) {
      *why = digestProblem_;
      return false;
    }
    const std::vector<uint8_t>& mine = kind == ContentDigestKind::kChunkedSha256 ? sha256_ : sha512_;
    if (mine.size() != d.bytes.size || !std::equal(mine.begin(), mine.end(), d.bytes.data)) {
      *why = std::string(kind == ContentDigestKind::kChunkedSha256 ? "SHA-256" : "SHA-512") +
             " content digest does not match: the APK's entries, central directory or end record changed after "
             "signing";
      return false;
    }
  }
  // The lineage: each certificate signed by the one before it, the last the signer's.
  if (!s.lineageProblem.empty()) {
    *why = s.lineageProblem;
    return false;
  }
  for (size_t i = 1; i < s.lineage.size(); ++i) {
    const LineageNode& node = s.lineage[i];
    const LineageNode& parent = s.lineage[i - 1];
    std::string problem;
    if (node.signatureAlgorithm != parent.childAlgorithm ||
        !VerifySchemeSignature(node.signatureAlgorithm,
                               Span{parent.certificate.publicKey.data(), parent.certificate.publicKey.size()},
                               node.signedData, node.signature, &problem)) {
      *why = "lineage certificate " + std::to_string(i + 1) + " is not signed by the one before it" +
             (problem.empty() ? std::string() : ": " + problem);
      return false;
    }
  }
  if (!s.lineage.empty() && s.lineage.back().certificate.der != first.der) {
    *why = "the lineage does not end with the signer's certificate";
    return false;
  }
  return true;
}

bool Reader::VerifyBlockScheme(int scheme, SchemeSigners& s, std::string* why) {
  if (!s.problem.empty()) {
    *why = s.problem;
    return false;
  }
  for (size_t i = 0; i < s.signers.size(); ++i) {
    std::string problem;
    if (!VerifyBlockSigner(s.signers[i], &problem)) {
      *why = std::string(SchemeName(scheme)) + " signer " + std::to_string(i + 1) + ": " + problem;
      return false;
    }
    // Stripping protection: a v2 signer that also signed with v3 says so.
    if (scheme != 1) continue;
    for (const AttributeValue& a : s.signers[i].attributes)
      if (a.id == kStrippingProtectionId && a.value.size >= 4 && bytes::LoadLE32(a.value.data) == 3 && !found_[2]) {
        *why = "v2 signer " + std::to_string(i + 1) +
               ": its stripping-protection attribute names v3, and the APK has no v3 signature (stripped?)";
        return false;
      }
  }
  return true;
}

bool Reader::VerifySfAgainstManifest(JarSigner& signer, std::set<std::string>* covered, bool* whole,
                                     std::string* why) {
  const Span manifest{manifestBytes_.data(), manifestBytes_.size()};
  *whole = false;
  for (const auto& a : signer.sf.main.attributes) {
    const std::string algorithm = DigestAttributeAlgorithm(a.first, "-Digest-Manifest");
    if (algorithm.empty()) continue;
    std::vector<uint8_t> expected;
    if (DecodeBase64(a.second, &expected) && expected == DigestBytes(algorithm, manifest.data, manifest.size))
      *whole = true;
  }
  // Without a whole-manifest digest that holds, every section the .SF names
  // must match its manifest section.
  std::map<std::string, const ManifestSection*> sections;
  for (const ManifestSection& m : manifest_.sections) sections.emplace(m.Name(), &m);
  if (!*whole) {
    for (const auto& a : signer.sf.main.attributes) {
      const std::string algorithm = DigestAttributeAlgorithm(a.first, "-Digest-Manifest-Main-Attributes");
      if (algorithm.empty()) continue;
      std::vector<uint8_t> expected;
      if (!DecodeBase64(a.second, &expected) ||
          expected != DigestBytes(algorithm, manifest.data + manifest_.main.offset, manifest_.main.length)) {
        *why = signer.sigFileName + ": the digest of the manifest's main attributes does not match";
        return false;
      }
    }
  }
  for (const ManifestSection& sfSection : signer.sf.sections) {
    const std::string name = sfSection.Name();
    covered->insert(name);
    if (*whole) continue;
    auto m = sections.find(name);
    if (m == sections.end()) {
      *why = signer.sigFileName + " names entry '" + name + "', which META-INF/MANIFEST.MF does not";
      return false;
    }
    bool checked = false;
    for (const auto& a : sfSection.attributes) {
      const std::string algorithm = DigestAttributeAlgorithm(a.first, "-Digest");
      if (algorithm.empty()) continue;
      checked = true;
      std::vector<uint8_t> expected;
      if (!DecodeBase64(a.second, &expected) ||
          expected != DigestBytes(algorithm, manifest.data + m->second->offset, m->second->length)) {
        *why = signer.sigFileName + ": the " + a.first + " of the manifest section of '" + name +
               "' does not match";
        return false;
      }
    }
    if (!checked) {
      *why = signer.sigFileName + ": no digest Android knows for the section of '" + name + "'";
      return false;
    }
  }
  return true;
}

namespace {

// One entry's digests as MANIFEST.MF states them.
struct EntryCheck {
  const ZipEntry* entry = nullptr;
  struct Expected {
    std::string attribute;  // e.g. "SHA-256-Digest"
    const EVP_MD* md = nullptr;
    std::vector<uint8_t> digest;
  };
  std::vector<Expected> digests;
};

// Checks entries [begin, end) of checks; on the first mismatch sets *failed
// to its index and *why, and stops.
void CheckEntries(ByteSource& source, const std::vector<EntryCheck>& checks, size_t begin, size_t end,
                  size_t* failed, std::string* why) {
  std::vector<EVP_MD_CTX*> contexts;
  struct Free {
    std::vector<EVP_MD_CTX*>* c;
    ~Free() {
      for (EVP_MD_CTX* x : *c) EVP_MD_CTX_free(x);
    }
  } freeAll{&contexts};
  for (size_t i = begin; i < end; ++i) {
    const EntryCheck& check = checks[i];
    while (contexts.size() < check.digests.size()) {
      contexts.push_back(EVP_MD_CTX_new());
      if (contexts.back() == nullptr) throw std::bad_alloc();
    }
    for (size_t d = 0; d < check.digests.size(); ++d) EVP_DigestInit_ex(contexts[d], check.digests[d].md, nullptr);
    std::string problem;
    const size_t n = check.digests.size();
    if (!ReadEntry(source, *check.entry,
                   [&](const uint8_t* p, size_t count) {
                     for (size_t d = 0; d < n; ++d) EVP_DigestUpdate(contexts[d], p, count);
                     return true;
                   },
                   &problem)) {
      *failed = i;
      *why = "entry '" + check.entry->name + "' cannot be read: " + problem;
      return;
    }
    for (size_t d = 0; d < n; ++d) {
      unsigned char out[EVP_MAX_MD_SIZE];
      unsigned int len = 0;
      EVP_DigestFinal_ex(contexts[d], out, &len);
      const std::vector<uint8_t>& expected = check.digests[d].digest;
      if (expected.size() != len || !std::equal(expected.begin(), expected.end(), out)) {
        *failed = i;
        *why = "the " + check.digests[d].attribute + " of entry '" + check.entry->name +
               "' does not match META-INF/MANIFEST.MF";
        return;
      }
    }
  }
}

// What checking an entry costs, in bytes: its content is hashed whole and,
// when deflated, produced by inflation, which costs about as much again.
uint64_t Work(const ZipEntry& e) { return uint64_t{e.uncompressedSize} * (e.method == 0 ? 1 : 2); }

}  // namespace

bool Reader::VerifyEntries(std::string* why) {
  std::map<std::string, const ManifestSection*> sections;
  for (const ManifestSection& m : manifest_.sections) sections.emplace(m.Name(), &m);
  std::set<std::string> seen;
  std::vector<EntryCheck> checks;
  uint64_t totalBytes = 0;
  for (const ZipEntry& e : layout_.entries) {
    if (!seen.insert(e.name).second) {
      *why = "entry '" + e.name + "' is stored twice";
      return false;
    }
    if (IsOutsideV1(e.name)) continue;
    auto section = sections.find(e.name);
    if (section == sections.end()) {
      *why = "entry '" + e.name + "' is not in META-INF/MANIFEST.MF";
      return false;
    }
    EntryCheck check;
    check.entry = &e;
    for (const auto& a : section->second->attributes) {
      const std::string algorithm = DigestAttributeAlgorithm(a.first, "-Digest");
      if (algorithm.empty()) continue;
      EntryCheck::Expected expected;
      expected.attribute = a.first;
      expected.md = FetchedDigest(algorithm);
      if (expected.md == nullptr) {
        *why = "libcrypto cannot make a " + algorithm + " digest";
        return false;
      }
      if (!DecodeBase64(a.second, &expected.digest)) {
        *why = "the " + a.first + " of entry '" + e.name + "' is not base64";
        return false;
      }
      check.digests.push_back(std::move(expected));
    }
    if (check.digests.empty()) {
      *why = "META-INF/MANIFEST.MF has no digest Android knows for entry '" + e.name + "'";
      return false;
    }
    totalBytes += Work(e);
    checks.push_back(std::move(check));
  }
  // And the other way round: every section of the manifest names an entry.
  for (const ManifestSection& m : manifest_.sections) {
    if (seen.count(m.Name()) == 0) {
      *why = "entry '" + m.Name() + "', named in META-INF/MANIFEST.MF, is not in the APK";
      return false;
    }
  }
  // The entries in runs of about equal work, one per worker; the
  // reason given is the first failing entry's in directory order, however
  // the work was split.
  // A thread costs tens of microseconds to start: each takes at least
  // minWorkerBytes_ of work.
  const size_t workers = static_cast<size_t>(
      std::max<uint64_t>(1, std::min<uint64_t>({threads_, checks.size(), totalBytes / minWorkerBytes_})));
  std::vector<size_t> bounds{0};
  uint64_t done = 0;
  for (size_t i = 0; i < checks.size() && bounds.size() < workers; ++i) {
    done += Work(*checks[i].entry);
    if (done * workers >= totalBytes * bounds.size()) bounds.push_back(i + 1);
  }
  bounds.push_back(checks.size());
  std::vector<size_t> failed(bounds.size() - 1, SIZE_MAX);
  std::vector<std::string> reasons(bounds.size() - 1);
  std::vector<std::future<void>> running;
  for (size_t w = 1; w + 1 < bounds.size(); ++w)
    running.push_back(std::async(std::launch::async, CheckEntries, std::ref(source_), std::cref(checks), bounds[w],
                                 bounds[w + 1], &failed[w], &reasons[w]));
  CheckEntries(source_, checks, bounds[0], bounds[1], &failed[0], &reasons[0]);
  for (std::future<void>& f : running) f.get();
  for (size_t w = 0; w < failed.size(); ++w) {
    if (failed[w] != SIZE_MAX) {
      *why = reasons[w];
      return false;
    }
  }
  return true;
}

bool Reader::VerifyV1(std::string* why) {
  if (!r_.hasManifest) {
    *why = "no META-INF/MANIFEST.MF";
    return false;
  }
  if (!manifestParsed_) {
    *why = r_.manifestProblem;
    return false;
  }
  if (r_.v1.empty()) {
    *why = "no signature block (META-INF/*.RSA, *.DSA or *.EC)";
    return false;
  }
  std::vector<std::set<std::string>> covered(r_.v1.size());
  std::vector<bool> whole(r_.v1.size(), false);
  for (size_t i = 0; i < r_.v1.size(); ++i) {
    JarSigner& s = r_.v1[i];
    if (!s.problem.empty()) {
      *why = s.blockName + ": " + s.problem;
      return false;
    }
    std::string problem;
    if (!VerifyJarSignatureBlock(s, r_.minSdk, &problem)) {
      *why = s.blockName + ": " + problem;
      return false;
    }
    bool w = false;
    if (!VerifySfAgainstManifest(s, &covered[i], &w, why)) return false;
    whole[i] = w;
    // Stripping protection, as Android 7.0 and later apply it.
    if (!s.apkSigned.empty()) {
      for (const char* scheme : {"2", "3"}) {
        const int index = scheme[0] == '2' ? 1 : 2;
        std::string list = "," + s.apkSigned + ",";
        std::string compact;
        for (char c : list)
          if (c != ' ') compact += c;
        if (compact.find(std::string(",") + scheme + ",") != std::string::npos && !found_[index]) {
          *why = s.sigFileName + ": X-Android-APK-Signed names v" + scheme +
                 ", and the APK has no v" + scheme + " signature (stripped?)";
          return false;
        }
      }
    }
  }
  if (!VerifyEntries(why)) return false;
  for (size_t i = 0; i < r_.v1.size(); ++i) {
    if (whole[i]) continue;
    for (const ZipEntry& e : layout_.entries)
      if (!IsOutsideV1(e.name) && covered[i].count(e.name) == 0) {
        *why = "entry '" + e.name + "' is not covered by " + r_.v1[i].sigFileName;
        return false;
      }
  }
  return true;
}

void Reader::Verify() {
  r_.verified = true;
  auto run = [this](int scheme) {
    SchemeResult& result = Result(scheme);
    if (!result.usedByAndroid || result.status != SchemeStatus::kNotChecked) return;
    std::string why;
    const bool ok = scheme == 0   ? VerifyV1(&why)
                    : scheme == 1 ? VerifyBlockScheme(1, r_.v2, &why)
                    : scheme == 2 ? VerifyBlockScheme(2, r_.v3, &why)
                                  : VerifyBlockScheme(3, r_.v31, &why);
    result.status = ok ? SchemeStatus::kVerified : SchemeStatus::kFailed;
    result.reason = ok ? std::string() : why;
  };
  // The block schemes share one pass over the file for their content
  // digests; v1 reads every entry. With threads to spare they run side by
  // side: nothing of the one is touched by the other.
  auto blocks = [run] {
    for (int scheme = 1; scheme < 4; ++scheme) run(scheme);
  };
  if (threads_ > 1 && Result(0).usedByAndroid && source_.Size() >= minWorkerBytes_) {
    std::future<void> blockWork = std::async(std::launch::async, blocks);
    run(0);
    blockWork.get();
  } else {
    run(0);
    blocks();
  }
}

void Reader::Plan() {
  bool present[4];
  for (int s = 0; s < 4; ++s) {
    present[s] = Present(s);
    Result(s).status = present[s] ? SchemeStatus::kNotChecked : SchemeStatus::kAbsent;
  }
  if (!present[0] && !present[1] && !present[2] && !present[3]) return;
  // One SDK level of each span over which Android's choice stays the same.
  for (int sdk : {r_.minSdk, kSdkN, kSdkP, kSdkT}) {
    if (sdk < r_.minSdk) continue;
    const int scheme = SchemeAt(sdk, present);
    if (scheme >= 0) {
      Result(scheme).usedByAndroid = true;
    } else if (missing_.empty()) {
      missing_ = "Android at SDK " + std::to_string(sdk) + " finds no signature it can use" +
                 (sdk < kSdkN ? " (below SDK 24 it reads only v1)" : "");
    }
  }
  // What fails before any digest is taken.
  if (Result(0).usedByAndroid) {
    std::string why;
    if (!r_.hasManifest) why = "no META-INF/MANIFEST.MF";
    else if (verify_ && !manifestParsed_) why = r_.manifestProblem;
    else if (r_.v1.empty()) why = "no signature block (META-INF/*.RSA, *.DSA or *.EC)";
    for (const JarSigner& j : r_.v1)
      if (why.empty() && !j.problem.empty()) why = j.blockName + ": " + j.problem;
    if (!why.empty()) {
      Result(0).status = SchemeStatus::kFailed;
      Result(0).reason = why;
    }
  }
  SchemeSigners* block[] = {nullptr, &r_.v2, &r_.v3, &r_.v31};
  for (int s = 1; s < 4; ++s) {
    if (!Result(s).usedByAndroid) continue;
    std::string why = block[s]->problem;
    for (size_t i = 0; why.empty() && i < block[s]->signers.size(); ++i)
      if (!block[s]->signers[i].problem.empty())
        why = std::string(SchemeName(s)) + " signer " + std::to_string(i + 1) + ": " + block[s]->signers[i].problem;
    if (!why.empty()) {
      Result(s).status = SchemeStatus::kFailed;
      Result(s).reason = why;
    }
  }
}

void Reader::Conclude() {
  const bool anyPresent = Present(0) || Present(1) || Present(2) || Present(3);
  if (!anyPresent) {
    r_.verdict = "unsigned";
    r_.verdictReason = r_.blockStatus == BlockStatus::kUnreadable
                           ? "no signature Android can read: the signing block does not read (" + r_.blockProblem + ")"
                           : "no signature of any scheme";
    return;
  }
  // The newest scheme first, as apksigner reports.
  for (int s = 3; s >= 0; --s) {
    if (Result(s).usedByAndroid && Result(s).status == SchemeStatus::kFailed) {
      r_.verdict = "failed";
      r_.verdictReason = std::string(SchemeName(s)) + ": " + Result(s).reason;
      return;
    }
  }
  if (!missing_.empty()) {
    r_.verdict = "failed";
    r_.verdictReason = missing_;
    return;
  }
  if (r_.targetSdk >= kSdkR && !Present(1) && !Present(2) && !Present(3)) {
    r_.verdict = "failed";
    r_.verdictReason = "target SDK " + std::to_string(r_.targetSdk) +
                       " needs a v2 or later signature, and the APK has only v1";
    return;
  }
  // Schemes that Android reads side by side must name the same signers.
  if (Result(0).usedByAndroid && Result(1).usedByAndroid && V1Signers(r_) != BlockSigners(r_.v2, false)) {
    r_.verdict = "failed";
    r_.verdictReason = "the v1 and v2 signers differ";
    return;
  }
  if (Result(1).usedByAndroid && Result(2).usedByAndroid && BlockSigners(r_.v2, false) != BlockSigners(r_.v3, true)) {
    r_.verdict = "failed";
    r_.verdictReason = "the v2 and v3 signers differ";
    return;
  }
  r_.verdict = r_.verified ? "verified" : "not verified";
  if (!r_.verified) r_.verdictReason = "signatures not checked (verification not asked for)";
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

SigningReport ReadApkSigning(ByteSource& source, const SigningOptions& options, Diagnostics* diag) {
  SigningReport report;
  // Verification reads every byte: the file is then read once, whole, and
  // every digest works from memory.
  std::vector<uint8_t> whole;
  std::unique_ptr<MemorySource> memory;
  ByteSource* from = &source;
  if (options.verify && source.Data() == nullptr) {
    // Only an archive is read whole: its end record lies at the very end and
    // its offsets are 32-bit, which bounds what is loaded.
    ApkLayout probe;
    std::string why;
    if (!ReadLayout(source, &probe, &why)) {
      report.error = why;
      return report;
    }
    if (source.Size() > SIZE_MAX) {
      report.error = "too large to verify";
      return report;
    }
    whole.resize(static_cast<size_t>(source.Size()));
    if (!source.ReadAt(0, whole.data(), whole.size())) {
      report.error = "the file cannot be read";
      return report;
    }
    memory.reset(new MemorySource(whole.data(), whole.size()));
    from = memory.get();
  }
  unsigned threads = options.threads;
  if (threads == 0 && options.verify) threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
  Reader reader(*from, diag, &report, options.verify, threads, options.threads == 0 ? kBytesPerWorker : 1);
  reader.SetMinSdk(options.minSdk);
  if (!reader.ReadStructure()) return report;
  reader.Plan();
  if (options.verify) reader.Verify();
  reader.Conclude();
  reader.ReadStampAndV4(options);
  return report;
}

std::vector<const CertificateSummary*> AndroidSigners(const SigningReport& r) {
  std::vector<const CertificateSummary*> out;
  const SchemeSigners* block = r.v31Result.usedByAndroid ? &r.v31
                               : r.v3Result.usedByAndroid ? &r.v3
                               : r.v2Result.usedByAndroid ? &r.v2
                                                          : nullptr;
  if (block != nullptr) {
    for (const BlockSigner& s : block->signers)
      out.push_back(s.certificates.empty() ? nullptr : &s.certificates.front());
  } else if (r.v1Result.usedByAndroid) {
    for (const JarSigner& s : r.v1) out.push_back(s.Signer());
  }
  return out;
}

SigningReport ReadApkSigningFile(const std::string& path, const SigningOptions& options, Diagnostics* diag) {
  std::string why;
  std::unique_ptr<FileSource> file = FileSource::Open(path, &why);
  if (!file) {
    SigningReport report;
    report.error = "cannot open: " + why;
    return report;
  }
  if (!options.verify || options.hasV4Signature) return ReadApkSigning(*file, options, diag);
  // The .idsig: the one named, or the one beside the APK when there is one.
  SigningOptions withV4 = options;
  const std::string idsig = !options.v4SignaturePath.empty() ? options.v4SignaturePath
                            : options.v4Beside                ? path + ".idsig"
                                                              : std::string();
  if (!idsig.empty()) {
    std::string idsigWhy;
    std::unique_ptr<FileSource> v4 = FileSource::Open(idsig, &idsigWhy);
    if (v4) {
      withV4.hasV4Signature = true;
      withV4.v4Name = idsig;
      withV4.v4SignatureSize = v4->Size();
      withV4.v4Signature.resize(static_cast<size_t>(std::min<uint64_t>(v4->Size(), kMaxV4SignedParts + 12)));
      if (!v4->ReadAt(0, withV4.v4Signature.data(), withV4.v4Signature.size()))
        withV4.v4Problem = "the .idsig cannot be read";
    } else if (!options.v4SignaturePath.empty()) {
      withV4.hasV4Signature = true;
      withV4.v4Name = idsig;
      withV4.v4Problem = "cannot open the .idsig: " + idsigWhy;
    }
  }
  return ReadApkSigning(*file, withV4, diag);
}

}  // namespace signing
