#include "signing/V1Scheme.h"

#include <openssl/evp.h>

#include <algorithm>
#include <future>
#include <map>
#include <string_view>
#include <unordered_map>

#include "common/AnomalyCodes.h"
#include "signing/JarSignature.h"
#include "signing/SchemeCrypto.h"
#include "zip/StoredItem.h"

namespace apkinfo {

namespace {

// Bounds on what is held in memory whole: the text files of v1 signing are
// a few KiB in real packages, a PKCS#7 block a few certificates.
constexpr size_t kMaxJarTextFile = 32u << 20;
constexpr size_t kMaxSignatureBlockFile = 1u << 20;
// And on all of them together (MANIFEST.MF, the .SF files and the signature
// blocks of one package): without it, 500 blocks of 1 MiB deflated into a
// 570 KB file held 520 MB.
constexpr uint64_t kMaxV1Held = 48u << 20;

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
bool InMetaInf(std::string_view name) {
  return name.compare(0, 9, "META-INF/") == 0 && name.size() > 9 && name.find('/', 9) == std::string::npos;
}

// META-INF/<base>.RSA|.DSA|.EC, any case of the extension: *base is the name
// without it.
bool IsSignatureBlock(std::string_view name, std::string* base) {
  if (!InMetaInf(name)) return false;
  const std::string upper = Upper(std::string(name));
  for (const char* ext : {".RSA", ".DSA", ".EC"}) {
    if (EndsWith(upper, ext)) {
      *base = std::string(name.substr(0, name.size() - std::string(ext).size()));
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

// Whether v1 signing needs to cover the entry: Android leaves the files of
// META-INF/ unprotected (a stray one is no fault), and directories.
bool NeedsSigning(const std::string& name) {
  return !IsOutsideV1(name) && name.compare(0, 9, "META-INF/") != 0;
}

// At most this many v1 signers (Android's limit).
constexpr size_t kMaxSigners = 10;

// How Android picks the digest it checks among those a section holds, for
// one span of SDK levels: below 18 it knows SHA-1 alone; from 18 it takes
// the strongest there is.
struct DigestView {
  int sdk;  // the lowest SDK of the span within the package's range
  std::vector<std::string> preference;  // libcrypto names, the first present taken
};

std::vector<DigestView> DigestViews(int minSDK) {
  std::vector<DigestView> views;
  if (minSDK < 18) views.push_back({minSDK, {"SHA1"}});
  views.push_back({std::max(minSDK, 18), {"SHA512", "SHA384", "SHA256", "SHA1"}});
  return views;
}

// The attribute (ALG + suffix) of attributes view takes; null when none.
const std::pair<std::string, std::string>* Chosen(const std::vector<std::pair<std::string, std::string>>& attributes,
                                                 const std::string& suffix, const DigestView& view) {
  for (const std::string& wanted : view.preference)
    for (const auto& a : attributes)
      if (DigestAttributeAlgorithm(a.first, suffix) == wanted) return &a;
  return nullptr;
}

// Whether the digest attribute a (ALG + suffix) holds for bytes [p, p + n).
bool DigestHolds(const std::pair<std::string, std::string>& a, const std::string& suffix, const uint8_t* p,
                 size_t n) {
  std::vector<uint8_t> expected;
  return DecodeBase64(a.second, &expected) && expected == DigestBytes(DigestAttributeAlgorithm(a.first, suffix), p, n);
}

// One entry's digests as MANIFEST.MF states them, and the stored item
// (index into the items) whose reading gives its content.
struct EntryCheck {
  const APKEntry* entry = nullptr;
  struct Expected {
    std::string attribute;  // e.g. "SHA-256-Digest"
    const EVP_MD* md = nullptr;
    std::vector<uint8_t> digest;
  };
  std::vector<Expected> digests;
  size_t item = 0;
};

// One stored item read once for every entry naming it: the digests its
// entries ask for, and what reading it gave.
struct ItemCheck {
  const APKEntry* entry = nullptr;  // the first entry naming it
  std::vector<const EVP_MD*> mds;
  std::vector<std::vector<uint8_t>> digests;  // one per md, once read
  Status read;                                // why it cannot be read
  Status fault;                               // libcrypto's failure
};

// Reads items [begin, end) of items once each, digesting each as its
// entries ask.
void CheckItems(ByteSource& source, std::vector<ItemCheck>& items, size_t begin, size_t end) {
  std::vector<EVP_MD_CTX*> contexts;
  struct Free {
    std::vector<EVP_MD_CTX*>* c;
    ~Free() {
      for (EVP_MD_CTX* x : *c) EVP_MD_CTX_free(x);
    }
  } freeAll{&contexts};
  for (size_t i = begin; i < end; ++i) {
    ItemCheck& item = items[i];
    while (contexts.size() < item.mds.size()) {
      EVP_MD_CTX* context = EVP_MD_CTX_new();
      if (context == nullptr) {
        item.fault = Status::OutOfMemory("libcrypto cannot make a digest context");
        return;
      }
      contexts.push_back(context);
    }
    const size_t n = item.mds.size();
    for (size_t d = 0; d < n; ++d) EVP_DigestInit_ex(contexts[d], item.mds[d], nullptr);
    item.read = ReadEntry(source, *item.entry, [&](const uint8_t* p, size_t count) {
      for (size_t d = 0; d < n; ++d) EVP_DigestUpdate(contexts[d], p, count);
      return true;
    });
    if (!item.read.ok()) continue;
    for (size_t d = 0; d < n; ++d) {
      unsigned char out[EVP_MAX_MD_SIZE];
      unsigned int len = 0;
      EVP_DigestFinal_ex(contexts[d], out, &len);
      item.digests.emplace_back(out, out + len);
    }
  }
}

// The first failure of checks in directory order, each judged against its
// item's one reading; Ok when every digest holds.
Status JudgeEntries(const std::vector<EntryCheck>& checks, const std::vector<ItemCheck>& items) {
  for (const EntryCheck& check : checks) {
    const ItemCheck& item = items[check.item];
    if (!item.fault.ok()) return item.fault;
    if (!item.read.ok())
      return Status::Malformed("entry '" + std::string(check.entry->name) + "' cannot be read: " + item.read.message());
    for (const EntryCheck::Expected& expected : check.digests) {
      const size_t d = static_cast<size_t>(std::find(item.mds.begin(), item.mds.end(), expected.md) - item.mds.begin());
      if (d >= item.digests.size() || item.digests[d] != expected.digest)
        return Status::Rejected("the " + expected.attribute + " of entry '" + std::string(check.entry->name) +
                                "' does not match META-INF/MANIFEST.MF");
    }
  }
  return Status::Ok();
}

// A text of more sections than the archive has entries, which cannot all
// name a different one: only the first were kept.
Status TooManySections(const std::string& file, const JarManifest& text, size_t entries) {
  return Status::Rejected(file + " has " + std::to_string(text.sections.size() + text.sectionsNotKept) +
                          " individual sections, more than the " + std::to_string(entries) +
                          " entries of the APK (sections past those not kept)");
}

// What checking an entry costs, in bytes: its content is hashed whole and,
// when deflated, produced by inflation, which costs about as much again.
uint64_t Work(const APKEntry& e) { return uint64_t{e.uncompressedSize} * (e.method == 0 ? 1 : 2); }

}  // namespace

Status V1Scheme::ReadHeld(const APKEntry& entry, size_t limit, std::vector<uint8_t>* out,
                          const std::function<bool(const std::vector<uint8_t>&)>& enough) {
  if (entry.uncompressedSize <= limit && entry.uncompressedSize > kMaxV1Held - held_)
    return Status::TooLarge(std::to_string(entry.uncompressedSize) + " bytes, past the " +
                            std::to_string(kMaxV1Held) + " bytes v1 reads of one package (the files before it hold " +
                            std::to_string(held_) + ")");
  const Status read = ReadEntryBytes(c_.source, entry, limit, out, enough);
  held_ += out->size();
  return read;
}

void V1Scheme::Read() {
  SigningReport& r = c_.report;
  const std::vector<APKEntry>& entries = c_.layout.entries;
  // Every name v1 looks up lies directly in META-INF/; the first entry of a
  // name is the one taken.
  std::map<std::string, size_t> byName;
  for (size_t i = 0; i < entries.size(); ++i)
    if (InMetaInf(entries[i].name)) byName.emplace(entries[i].name, i);
  auto manifest = byName.find(kManifestName);
  if (manifest != byName.end()) r.hasManifest = true;
  if (manifest != byName.end() && c_.verify) {
    if (const Status read = ReadHeld(entries[manifest->second], kMaxJarTextFile, &manifestBytes_); !read.ok()) {
      r.manifestRead = read.Context("META-INF/MANIFEST.MF cannot be read");
    } else if (const Status parsed =
                   ParseJarManifest(Span{manifestBytes_.data(), manifestBytes_.size()}, &manifest_, entries.size());
               !parsed.ok()) {
      r.manifestRead = parsed.Context("META-INF/MANIFEST.MF does not parse");
    } else {
      manifestParsed_ = true;
    }
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const APKEntry& e = entries[i];
    std::string base;
    if (!IsSignatureBlock(e.name, &base)) continue;
    JarSigner signer;
    signer.blockName = e.name;
    signer.blockItem = static_cast<int>(i);
    const std::string where = ItemWhere(i, std::string(e.name));
    if (const Status read = ReadHeld(e, kMaxSignatureBlockFile, &signer.blockBytes); !read.ok()) {
      signer.read = read.Context("it cannot be read");
    } else {
      ReadJarSignatureBlock(&signer, &c_.certificates);
      c_.ReportCertificates(signer.certificates, where);
      if (signer.signerIndex > 0)
        c_.Report(anomaly::kSignV1SignerNotFirstCertificate, where,
                  "the SignerInfo names certificate " + std::to_string(signer.signerIndex + 1) + " of " +
                      std::to_string(signer.certificates.size()));
    }
    auto sf = byName.find(base + ".SF");
    if (sf != byName.end()) {
      signer.sigFileName = base + ".SF";
      // Without verification the main section is all that is shown.
      auto mainRead = [](const std::vector<uint8_t>& b) { return MainSectionEnd(Span{b.data(), b.size()}) < b.size(); };
      const Status read = ReadHeld(entries[sf->second], kMaxJarTextFile, &signer.sfBytes,
                                   c_.verify ? nullptr : std::function<bool(const std::vector<uint8_t>&)>(mainRead));
      if (read.ok() && !c_.verify)
        signer.sfBytes.resize(MainSectionEnd(Span{signer.sfBytes.data(), signer.sfBytes.size()}));
      if (!read.ok()) {
        if (signer.read.ok()) signer.read = read.Context(signer.sigFileName + " cannot be read");
      } else if (const Status parsed = ParseJarManifest(Span{signer.sfBytes.data(), signer.sfBytes.size()},
                                                        &signer.sf, entries.size());
                 !parsed.ok()) {
        if (signer.read.ok()) signer.read = parsed.Context(signer.sigFileName + " does not parse");
      } else {
        signer.sfParsed = true;
        if (const std::string* v = signer.sf.main.Get("X-Android-APK-Signed")) signer.apkSigned = *v;
        signer.claimedSchemes = ClaimedSchemes(signer.apkSigned);
        for (const auto& a : signer.sf.main.attributes)
          if (!DigestAttributeAlgorithm(a.first, "-Digest-Manifest").empty()) signer.sfDigests.push_back(a.first);
      }
    } else if (signer.read.ok()) {
      signer.read = Status::NotFound("no " + base + ".SF");
    }
    // Stripping protection: the schemes the v1 signer says were also used.
    for (Scheme claimed : signer.claimedSchemes)
      if (!c_.present.Has(claimed))
        c_.Report(anomaly::kSignStrippingProtection, ItemWhere(sf->second, signer.sigFileName),
                  std::string("X-Android-APK-Signed names ") + SchemeName(claimed) + ", and the APK has no " +
                      SchemeName(claimed) + " signature");
    r.v1.push_back(std::move(signer));
  }
  c_.present.has[Index(Scheme::kV1)] = !r.v1.empty() || r.hasManifest;
}

Status V1Scheme::Precheck() const {
  const SigningReport& r = c_.report;
  if (!r.hasManifest) return Status::Malformed("no META-INF/MANIFEST.MF");
  if (c_.verify && !manifestParsed_) return r.manifestRead;
  if (r.v1.empty()) return Status::Malformed("no signature block (META-INF/*.RSA, *.DSA or *.EC)");
  // A signature block without its .SF signs nothing: Android passes over it.
  size_t complete = 0;
  for (const JarSigner& s : r.v1) {
    if (s.sigFileName.empty()) continue;
    ++complete;
    if (!s.read.ok()) return s.read.Context(s.blockName);
  }
  if (complete == 0)
    return Status::Malformed("no JAR signature: " + r.v1.front().blockName + ": " + r.v1.front().read.message());
  if (complete > kMaxSigners)
    return Status::Rejected(std::to_string(complete) + " signers, and Android takes at most " +
                            std::to_string(kMaxSigners));
  return Status::Ok();
}

Status V1Scheme::VerifyEntries() {
  std::map<std::string, const ManifestSection*> sections;
  for (const ManifestSection& m : manifest_.sections) sections.emplace(m.Name(), &m);
  const std::vector<DigestView> views = DigestViews(c_.report.minSDK);
  std::set<std::string> seen;
  std::vector<EntryCheck> checks;
  std::vector<ItemCheck> items;
  std::unordered_map<StoredReading, size_t, StoredReadingHash> itemOf;
  uint64_t totalBytes = 0;
  uint64_t inflated = 0;  // the content of every distinct item
  for (const APKEntry& e : c_.layout.entries) {
    const auto added = seen.emplace(e.name);
    const std::string& name = *added.first;
    if (!added.second) return Status::Rejected("entry '" + name + "' is stored twice");
    if (IsOutsideV1(name)) continue;
    auto section = sections.find(name);
    if (section == sections.end()) {
      if (!NeedsSigning(name)) continue;
      return Status::Rejected("entry '" + name + "' is not in META-INF/MANIFEST.MF");
    }
    EntryCheck check;
    check.entry = &e;
    // The digest each span of SDK levels checks, each once.
    std::vector<const std::pair<std::string, std::string>*> chosen;
    for (const DigestView& view : views) {
      const auto* a = Chosen(section->second->attributes, "-Digest", view);
      if (a == nullptr)
        return Status::Rejected("META-INF/MANIFEST.MF has no digest Android at SDK " + std::to_string(view.sdk) +
                                " knows for entry '" + name + "'");
      if (std::find(chosen.begin(), chosen.end(), a) == chosen.end()) chosen.push_back(a);
    }
    for (const auto* chosenAttribute : chosen) {
      const auto& a = *chosenAttribute;
      const std::string algorithm = DigestAttributeAlgorithm(a.first, "-Digest");
      EntryCheck::Expected expected;
      expected.attribute = a.first;
      expected.md = FetchedDigest(algorithm);
      if (expected.md == nullptr) return Status::Unsupported("libcrypto cannot make a " + algorithm + " digest");
      if (!DecodeBase64(a.second, &expected.digest))
        return Status::Malformed("the " + a.first + " of entry '" + name + "' is not base64");
      check.digests.push_back(std::move(expected));
    }
    // Keyed by the stored item and the declared size the reading checks:
    // entries naming one stream read it once.
    StoredReading key;
    uint64_t dataOffset = 0;
    if (EntryDataOffset(c_.source, e, &dataOffset).ok()) {
      key.item = StoredItem{dataOffset, e.compressedSize, e.method};
      key.declaredSize = e.uncompressedSize;
    } else {
      key.item = StoredItem{UINT64_MAX - checks.size(), 0, 0};  // its own: the reading fails
    }
    auto found = itemOf.emplace(key, items.size());
    if (found.second) {
      items.emplace_back();
      items.back().entry = &e;
      totalBytes += Work(e);
      inflated += e.uncompressedSize;
    }
    check.item = found.first->second;
    ItemCheck& item = items[check.item];
    for (const EntryCheck::Expected& expected : check.digests)
      if (std::find(item.mds.begin(), item.mds.end(), expected.md) == item.mds.end()) item.mds.push_back(expected.md);
    checks.push_back(std::move(check));
  }
  // And the other way round: every section of the manifest names an entry.
  for (const ManifestSection& m : manifest_.sections)
    if (seen.count(m.Name()) == 0)
      return Status::Rejected("entry '" + m.Name() + "', named in META-INF/MANIFEST.MF, is not in the APK");
  // What no real APK reaches: more content than deflate can make of the
  // whole file.
  const uint64_t budget = kV1ContentPerFileByte * c_.source.Size();
  if (inflated > budget)
    return Status::TooLarge("the signed entries hold " + std::to_string(inflated) + " bytes, more than " +
                            std::to_string(kV1ContentPerFileByte) + " times the file's " +
                            std::to_string(c_.source.Size()) + " bytes: not read");
  // The items in runs of about equal work, one per worker; the reason
  // given is the first failing entry's in directory order, however the work
  // was split. A thread costs tens of microseconds to start: each takes at
  // least minWorkerBytes of work.
  const size_t workers = static_cast<size_t>(
      std::max<uint64_t>(1, std::min<uint64_t>({c_.threads, items.size(), totalBytes / c_.minWorkerBytes})));
  std::vector<size_t> bounds{0};
  uint64_t done = 0;
  for (size_t i = 0; i < items.size() && bounds.size() < workers; ++i) {
    done += Work(*items[i].entry);
    if (done * workers >= totalBytes * bounds.size()) bounds.push_back(i + 1);
  }
  bounds.push_back(items.size());
  std::vector<std::future<void>> running;
  for (size_t w = 1; w + 1 < bounds.size(); ++w)
    running.push_back(StartOrRun([&, w] { CheckItems(c_.source, items, bounds[w], bounds[w + 1]); }));
  CheckItems(c_.source, items, bounds[0], bounds[1]);
  for (std::future<void>& f : running) f.get();
  return JudgeEntries(checks, items);
}

Status V1Scheme::VerifySfAgainstManifest(const JarSigner& signer, std::set<std::string>* covered) const {
  if (signer.sf.sectionsNotKept > 0)
    return TooManySections(signer.sigFileName, signer.sf, c_.layout.entries.size());
  const Span manifest{manifestBytes_.data(), manifestBytes_.size()};
  std::map<std::string, const ManifestSection*> sections;
  for (const ManifestSection& m : manifest_.sections) sections.emplace(m.Name(), &m);
  for (const ManifestSection& sfSection : signer.sf.sections)
    if (!covered->insert(sfSection.Name()).second)
      return Status::Rejected(signer.sigFileName + " has two sections for entry '" + sfSection.Name() + "'");
  // Each span of SDK levels with the digests it takes: the whole manifest's,
  // else the main attributes' (when given) and every section's.
  for (const DigestView& view : DigestViews(c_.report.minSDK)) {
    const std::string at = " Android at SDK " + std::to_string(view.sdk);
    const auto* whole = Chosen(signer.sf.main.attributes, "-Digest-Manifest", view);
    if (whole != nullptr && DigestHolds(*whole, "-Digest-Manifest", manifest.data, manifest.size)) continue;
    const auto* main = Chosen(signer.sf.main.attributes, "-Digest-Manifest-Main-Attributes", view);
    if (main != nullptr && !DigestHolds(*main, "-Digest-Manifest-Main-Attributes",
                                        manifest.data + manifest_.main.offset, manifest_.main.length))
      return Status::Rejected(signer.sigFileName + ": the " + main->first + " of the manifest's main attributes, which" +
                              at + " checks, does not match");
    for (const ManifestSection& sfSection : signer.sf.sections) {
      const std::string name = sfSection.Name();
      auto m = sections.find(name);
      if (m == sections.end())
        return Status::Rejected(signer.sigFileName + " names entry '" + name + "', which META-INF/MANIFEST.MF does not");
      const auto* digest = Chosen(sfSection.attributes, "-Digest", view);
      if (digest == nullptr)
        return Status::Rejected(signer.sigFileName + ": no digest" + at + " knows for the section of '" + name + "'");
      if (!DigestHolds(*digest, "-Digest", manifest.data + m->second->offset, m->second->length))
        return Status::Rejected(signer.sigFileName + ": the " + digest->first + " of the manifest section of '" +
                                name + "', which" + at + " checks, does not match");
    }
  }
  return Status::Ok();
}

Status V1Scheme::Verify() {
  Status fault = Precheck();
  if (!fault.ok()) return fault;
  const SigningReport& r = c_.report;
  if (manifest_.sectionsNotKept > 0) return TooManySections(kManifestName, manifest_, c_.layout.entries.size());
  std::set<std::string> named;
  for (const ManifestSection& m : manifest_.sections)
    if (!named.insert(m.Name()).second)
      return Status::Rejected("META-INF/MANIFEST.MF has two sections for entry '" + m.Name() + "'");
  std::vector<std::set<std::string>> covered(r.v1.size());
  for (size_t i = 0; i < r.v1.size(); ++i) {
    const JarSigner& s = r.v1[i];
    if (s.sigFileName.empty()) continue;  // no .SF: it signs nothing
    const Status block = VerifyJarSignatureBlock(s, r.minSDK);
    if (!block.ok()) return block.Context(s.blockName);
    Status sf = VerifySfAgainstManifest(s, &covered[i]);
    if (!sf.ok()) return sf;
    // Stripping protection, as Android 7.0 and later apply it.
    for (Scheme scheme : {Scheme::kV2, Scheme::kV3}) {
      const bool named = std::find(s.claimedSchemes.begin(), s.claimedSchemes.end(), scheme) != s.claimedSchemes.end();
      if (named && !c_.present.Has(scheme))
        return Status::Rejected(s.sigFileName + ": X-Android-APK-Signed names " + SchemeName(scheme) +
                                ", and the APK has no " + SchemeName(scheme) + " signature (stripped?)");
    }
  }
  Status entries = VerifyEntries();
  if (!entries.ok()) return entries;
  // Every entry is signed by every signer: named by a section of its .SF
  // (a whole-manifest digest that holds spares the sections' digests, not
  // the sections).
  for (size_t i = 0; i < r.v1.size(); ++i) {
    if (r.v1[i].sigFileName.empty()) continue;
    for (const APKEntry& e : c_.layout.entries) {
      const std::string name(e.name);
      if (NeedsSigning(name) && covered[i].count(name) == 0)
        return Status::Rejected("entry '" + name + "' is not signed by " + r.v1[i].sigFileName);
    }
  }
  return Status::Ok();
}

}  // namespace apkinfo

