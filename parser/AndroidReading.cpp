#include "parser/AndroidReading.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "android/APKArchive.h"
#include "android/BinaryXML.h"
#include "android/Manifest.h"
#include "android/SigningBlock.h"
#include "android/SplitPackage.h"
#include "axml/ManifestFields.h"
#include "cert/CertDigest.h"
#include "common/AnomalyCodes.h"
#include "common/Text.h"
#include "parser/ItemNames.h"
#include "parser/RecordSet.h"
#include "parser/ScanLimits.h"
#include "zip/StoredItem.h"

namespace apkinfo {

namespace {

using scanlimits::kManifestBytes;
using scanlimits::kSignatureBytes;

// Whether a stored name is a signature file by the scan's name rules, once
// converted from the ANSI code page as the zip reader converts names.
bool IsSignatureItem(std::string_view stored) {
  // Most names show as stored, without converting them, that they are none.
  if (CertainlyIgnoredName(stored.data(), static_cast<uint32_t>(std::min<size_t>(stored.size(), UINT32_MAX))))
    return false;
  const std::string_view name = stored.substr(0, stored.find('\0'));
  if (name.empty()) return false;
  // Bytes below 0x80 convert to themselves in every ANSI code page.
  WCHAR ascii[128];
  if (name.size() < sizeof ascii / sizeof ascii[0]) {
    size_t n = 0;
    for (; n < name.size() && static_cast<unsigned char>(name[n]) < 0x80; ++n) ascii[n] = static_cast<WCHAR>(name[n]);
    ascii[n] = 0;
    if (n == name.size()) return IsSignatureName(ascii);
  }
  const int need = MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  if (need <= 0) return false;
  std::vector<WCHAR> wide(static_cast<size_t>(need) + 1, 0);
  MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), wide.data(), need);
  return IsSignatureName(wide.data());
}

bool Refuse(AndroidPackage* out, Status why) {
  *out = AndroidPackage();
  out->refused = std::move(why);
  return false;
}

// "text" quoted, as reports show values.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

bool Retried(ScanStatus s) {
  return s == ScanStatus::kNotZip || s == ScanStatus::kDamagedArchive || s == ScanStatus::kNoManifest ||
         s == ScanStatus::kNoSignature || s == ScanStatus::kManifestFields;
}

// Whether entry, its data at dataOffset, is the data described by where.
bool SameData(const ZipItemData& where, const APKEntry& entry, uint64_t dataOffset) {
  return where.dataOffset == dataOffset && where.method == entry.method &&
         where.compressedSize == entry.compressedSize && where.uncompressedSize == entry.uncompressedSize &&
         where.crc32 == entry.crc32;
}

// Appends the records of digests (a RecordSet of recordLimit and repeats).
void AppendRecords(const std::string& packageName, const std::string& versionCode,
                   const std::vector<std::string>& digests, std::vector<APKInfo>& records, size_t recordLimit,
                   std::vector<uint32_t>* repeats) {
  RecordSet made(records, recordLimit, repeats);
  for (const std::string& digest : digests)
    if (!made.Add(packageName, versionCode, digest)) break;
}

// Adds "field ours where Android reads theirs" to a list of differences.
void Note(std::string* differences, const char* field, const std::string& ours, const std::string& theirs) {
  if (ours == theirs) return;
  if (!differences->empty()) *differences += "; ";
  *differences += std::string(field) + " " + ours + " where Android reads " + theirs;
}

// How the package name and version code of ours differ from Android's reading.
std::string Differences(const APKInfo& ours, const AndroidPackage& android) {
  std::string differences;
  Note(&differences, "package", Quoted(ours.packageName), Quoted(android.packageName));
  Note(&differences, "version code", Quoted(ours.versionCode), Quoted(android.versionCode));
  return differences;
}

// The records of a package in which neither reading found a signature file,
// made from the signers of its APK Signing Block (in front of the directory
// Android's reading found), keyed with the scan's own manifest fields, else
// Android's. False, records untouched, when there are no fields or no
// signer to take.
bool BlockRecords(ByteSource& source, const AndroidPackage& android, bool androidRead, const UnsignedFields* own,
                  std::vector<APKInfo>& records, size_t recordLimit, std::vector<uint32_t>* repeats,
                  Diagnostics* reports) {
  if (!android.opened || ((own == nullptr || !own->read) && !androidRead)) return false;
  SigningBlock block;
  if (!ReadSigningBlock(source, android.directoryOffset, &block, kMaxScannedSigningBlock).ok())
    return false;
  std::vector<IdentitySigner> signers;
  if (!ReadIdentitySigners(block, &signers).ok()) return false;
  const bool ownFields = own != nullptr && own->read;
  const std::string& packageName = ownFields ? own->fields.packageName : android.packageName;
  const std::string& versionCode = ownFields ? own->fields.versionCode : android.versionCode;
  std::vector<std::string> digests;
  for (const IdentitySigner& s : signers) digests.push_back(s.certDigest);
  AppendRecords(packageName, versionCode, digests, records, recordLimit, repeats);
  if (reports == nullptr) return true;
  for (size_t i = 0; i < signers.size() && i < recordLimit; ++i) {
    const IdentitySigner& s = signers[i];
    reports->Report(anomaly::kApkSigningBlockUsed,
                    "signing block at offset " + HexText(block.offset) + ", " + PairName(s.scheme) +
                        " signer " + std::to_string(s.number),
                    std::string("no v1 signature file; the record's certificate is ") +
                        (s.fromLineage ? "the first (oldest) of the signer's proof-of-rotation lineage, the key "
                                         "before rotation"
                                       : "the signer's first") +
                        ", MD5 " + s.certDigest);
  }
  if (!ownFields)
    reports->Report(anomaly::kApkAndroidReadingUsed, "package",
                    "the scan's own reading found no signature file and no package name or version code; the "
                    "records take Android's reading: package " +
                        Quoted(android.packageName) + ", version code " + Quoted(android.versionCode));
  else if (androidRead && !Differences(own->fields, android).empty())
    reports->Report(anomaly::kApkAndroidReadingDiffers, "package", Differences(own->fields, android));
  return true;
}

// The records of a split-package container (an archive of APKs without a
// manifest of its own): the base's, then each other inner APK's that are not
// already there, each by Android's reading of the inner APK (its signature
// files, else its block's signers). False, records untouched, when source is
// no container or no inner APK gives a record. Each inner APK that gives
// records is named by an apk.split-package-used report. With repeats, each
// record is counted once: the inner APKs are packages of their own.
bool ContainerRecords(ByteSource& source, std::vector<APKInfo>& records, size_t recordLimit,
                      std::vector<uint32_t>* repeats, Diagnostics* reports) {
  SplitContainer container;
  if (!container.Open(&source, SplitLimits()).ok()) return false;
  const SplitPackage& p = container.Package();
  std::vector<size_t> order;
  if (p.base >= 0) order.push_back(static_cast<size_t>(p.base));
  for (size_t i = 0; i < p.apks.size(); ++i)
    if (static_cast<int>(i) != p.base) order.push_back(i);
  std::vector<APKInfo> made;
  std::unordered_map<std::string, bool> keys;
  for (size_t i : order) {
    ByteSource* inner = container.APKSource(i);
    if (inner == nullptr || made.size() >= recordLimit) continue;
    AndroidPackage android;
    const bool read = ReadAsAndroid(inner, &android);
    std::vector<APKInfo> mine;
    const char* how = "its signature files";
    if (read && !android.digests.empty()) {
      AppendRecords(android.packageName, android.versionCode, android.digests, mine, recordLimit, nullptr);
    } else if (!android.hasSignatureFile &&
               BlockRecords(*inner, android, read, nullptr, mine, recordLimit, nullptr, nullptr)) {
      how = "the signers of its APK Signing Block";
    }
    size_t added = 0;
    for (APKInfo& r : mine) {
      if (made.size() >= recordLimit || !keys.emplace(r.key, true).second) continue;
      made.push_back(std::move(r));
      ++added;
    }
    if (added > 0 && reports != nullptr)
      reports->Report(anomaly::kApkSplitPackageUsed, "inner APK '" + p.apks[i].name + "'",
                      std::string("the archive holds no manifest of its own but APKs (a split package, format ") +
                          p.format + "); " + std::to_string(added) + " record(s) from " +
                          (static_cast<int>(i) == p.base ? "its base" : "this inner APK") + ", read by " + how +
                          ": package " + Quoted(android.packageName) + ", version code " +
                          Quoted(android.versionCode));
  }
  if (made.empty()) return false;
  records.insert(records.end(), made.begin(), made.end());
  if (repeats != nullptr) repeats->assign(made.size(), 1);
  return true;
}

}  // namespace

KnownBytes KnownManifest(const KnownItems* known) {
  if (known == nullptr || !known->hasManifest) return {};
  return [known](const APKEntry& e, uint64_t data, Span* bytes) {
    if (!SameData(known->manifest, e, data)) return false;
    *bytes = Span{known->manifestBytes.get(), known->manifest.uncompressedSize};
    return true;
  };
}

bool ReadAsAndroid(ByteSource* source, AndroidPackage* out, const KnownItems* known, ZipHandle* walked,
                   APKArchive* keep) {
  *out = AndroidPackage();
  APKArchive own;
  APKArchive& archive = keep != nullptr ? *keep : own;
  if (const Status opened = archive.Open(source, walked); !opened.ok())
    return Refuse(out, opened.Context("not a zip archive"));
  // Where the entries are the scan's items, index for index, and its walk
  // saw them all, only those it could not rule out by name are looked at.
  const std::vector<uint32_t>* among = known != nullptr && walked != nullptr && archive.EntriesOf() == walked &&
                                               known->walked >= archive.Count()
                                           ? &known->named
                                           : nullptr;
  std::vector<size_t> signatureItems;
  if (among == nullptr) {
    const std::vector<APKEntry>& all = archive.Entries();
    for (size_t i = 0; i < all.size(); ++i)
      if (IsSignatureItem(all[i].name)) signatureItems.push_back(i);
  } else {
    for (uint32_t i : *among)
      if (i < archive.Count() && IsSignatureItem(archive.Entry(i).name)) signatureItems.push_back(i);
    // An entry the reader could not give has the list read again, and perhaps shorter.
    while (!signatureItems.empty() && signatureItems.back() >= archive.Count()) signatureItems.pop_back();
  }
  // A package refused for its manifest still tells where its directory is
  // and whether it has signature files.
  auto refuse = [out, &archive, &signatureItems](Status reason) {
    Refuse(out, std::move(reason));
    out->opened = true;
    out->directoryOffset = archive.DirectoryOffset();
    out->hasSignatureFile = !signatureItems.empty();
    return false;
  };
  out->opened = true;
  out->directoryOffset = archive.DirectoryOffset();
  std::vector<uint8_t> extractedBytes;
  Span manifest;
  size_t manifestIndex = 0;
  const Status extracted = ExtractManifest(archive, kManifestBytes, &manifest, &extractedBytes,
                                                    &manifestIndex, KnownManifest(known), among);
  switch (extracted.code()) {
    case Status::Code::kOk: break;
    case Status::Code::kNotFound: return refuse(Status::NotFound("no manifest"));
    case Status::Code::kTooLarge: return refuse(extracted.Context("manifest too large"));
    default: return refuse(extracted.Context("no manifest"));
  }
  // Only the root's attributes are read; every node is checked all the same.
  XMLDocument doc;
  if (const Status loaded = doc.View(manifest, XMLDocument::Keep::kRoot); !loaded.ok())
    return refuse(loaded.Context("manifest refused"));
  std::u16string package;
  if (!ReadPackageName(doc, &package))
    return refuse(Status::Malformed(ManifestRoot(doc) == nullptr ? "the manifest's root is not <manifest>"
                                                                          : "the manifest has no package name"));
  std::string version;
  if (!ReadVersionCode(doc, &version))
    return refuse(Status::Malformed("the manifest's version code is no integer"));
  out->packageName = WideToNarrow(package.c_str());
  out->versionCode = version;
  // Entries that name one stored item give one digest: it is decoded once
  // (the archive judges every entry against that one decoding) and
  // digested once.
  StoredItemMap<std::string> digestOf;  // "" for none
  for (size_t i : signatureItems) {
    const APKEntry& e = archive.Entry(i);
    out->hasSignatureFile = true;
    if (known != nullptr && !known->signatures.empty()) {
      uint64_t data = 0;
      const Status r = archive.Locate(i, kSignatureBytes, &data);
      if (r.code() == Status::Code::kTooLarge) return refuse(r.Context("signature file too large"));
      const KnownItems::Signature* same = nullptr;
      if (r.ok())
        for (const KnownItems::Signature& s : known->signatures)
          if (SameData(s.where, e, data)) {
            same = &s;
            break;
          }
      if (same != nullptr) {
        if (same->hasDigest) out->digests.push_back(same->digest);
        continue;
      }
    }
    StoredItem item;
    const Status r = archive.Identify(i, kSignatureBytes, &item);
    if (r.code() == Status::Code::kTooLarge) return refuse(r.Context("signature file too large"));
    if (!r.ok()) continue;
    auto seen = digestOf.find(item);
    if (seen == digestOf.end()) {
      std::vector<uint8_t> bytes;
      std::string digest;
      if (!archive.Extract(i, kSignatureBytes, &bytes).ok() ||
          !ComputeCertDigest(bytes.data(), static_cast<uint32_t>(bytes.size()), digest))
        digest.clear();
      seen = digestOf.emplace(item, std::move(digest)).first;
    }
    if (!seen->second.empty()) out->digests.push_back(seen->second);
  }
  return true;
}

bool AndroidStep::After(bool ok, ScanStatus* status, std::vector<APKInfo>& records, size_t before, size_t recordLimit,
                        std::vector<uint32_t>* repeats, Diagnostics* reports) {
  if (off_) return ok;
  const bool retry = !ok && Retried(*status);
  const bool compare = ok && reports != nullptr && records.size() > before;
  if (!retry && !compare) return ok;

  std::unique_ptr<ByteSource> source;
  if (through_ == nullptr && path_ != nullptr) {
    source.reset(new FileSource(path_));
  } else if (through_ == nullptr) {
    source.reset(new MemorySource(data_, size_));
  }
  ByteSource* bytes = through_ != nullptr ? through_ : source.get();
  AndroidPackage android;
  const bool read = ReadAsAndroid(bytes, &android, known_, walked_, through_ != nullptr ? &archive_ : nullptr);
  opened_ = through_ != nullptr && android.opened;

  if (retry) {
    if (read && !android.digests.empty()) {
      AppendRecords(android.packageName, android.versionCode, android.digests, records, recordLimit, repeats);
      if (reports != nullptr)
        reports->Report(anomaly::kApkAndroidReadingUsed, "package",
                        std::string("the scan's own reading failed (") + ScanStatusText(*status) +
                            "); the records are Android's reading: package " + Quoted(android.packageName) +
                            ", version code " + Quoted(android.versionCode));
    } else if (!read && android.refused.code() == Status::Code::kNotFound) {
      if (!ContainerRecords(*bytes, records, recordLimit, repeats, reports)) return false;
    } else if (*status != ScanStatus::kNoSignature || android.hasSignatureFile ||
               !BlockRecords(*bytes, android, read, unsigned_, records, recordLimit, repeats, reports)) {
      return false;
    }
    *status = ScanStatus::kOk;
    return true;
  }

  const APKInfo& first = records[before];
  if (!read) {
    reports->Report(anomaly::kApkAndroidReadingDiffers, "package",
                    "Android's reading gives nothing: " + android.refused.message());
    return ok;
  }
  std::string differences = Differences(first, android);
  Note(&differences, "first certificate digest", first.certDigest,
       android.digests.empty() ? std::string("none") : android.digests[0]);
  if (!differences.empty()) reports->Report(anomaly::kApkAndroidReadingDiffers, "package", differences);
  return ok;
}

}  // namespace apkinfo
