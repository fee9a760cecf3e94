// The scan's second reading of a package, the way Android's readers read it
// (android/): used for the records when the scan's own reading fails on the
// archive or the manifest, and, with an anomaly sink, compared with the
// records the scan's reading gave.
//
// Codes: apk.android-reading-used (the records come from Android's reading;
// the detail says why the scan's own reading failed), apk.android-reading-
// differs (Android's reading gives another package name, version code or
// first certificate digest than the records, or none at all; the detail
// names both values), apk.signing-block-used (a record made from a signer of
// the APK Signing Block where neither reading found a signature file; the
// place names the scheme and the signer, the detail the certificate taken).
#ifndef APKINFO_PARSER_ANDROIDREADING_H
#define APKINFO_PARSER_ANDROIDREADING_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "android/APKArchive.h"
#include "common/Diagnostics.h"
#include "common/APKInfo.h"
#include "common/Status.h"
#include "parser/RecordSet.h"
#include "parser/Scan.h"
#include "platform/win32.h"
#include "zip/ZipArchive.h"

namespace apkinfo {

class ByteSource;

// What Android's reading takes from a package: true with the package name
// and version code (narrow, as the scan's records hold them) and the digest
// of each .RSA/.DSA signature file that yields one, in item order, under the
// scan's size limits. False, refused saying why, when it yields no package name or
// version code, or a manifest or signature file is above its limit.
// Whatever else it yields, the archive's central directory offset (when the
// archive opened) and whether any item is a signature file by name.
struct AndroidPackage {
  std::string packageName;
  std::string versionCode;
  std::vector<std::string> digests;
  Status refused;  // why it read no package: kNotFound when there is no manifest; Ok when it read
  bool opened = false;
  uint64_t directoryOffset = 0;
  bool hasSignatureFile = false;
};

// The manifest fields the scan's own reading took from a package in which
// it found no signature file (read: whether it found them), for records
// made from the APK Signing Block.
struct UnsignedFields {
  bool read = false;
  APKInfo fields;
};

// What the scan's own reading extracted whole and sound (ZipItemData:
// where in the source the data lies and how it is stored) from the archive
// that Android's reading then reads: the same data read again gives the same
// bytes, so Android's reading takes them from here rather than inflating
// and digesting them once more.
struct KnownItems {
  struct Signature {
    ZipItemData where;
    bool hasDigest = false;
    std::string digest;
  };
  bool hasManifest = false;
  ZipItemData manifest{};
  std::unique_ptr<uint8_t[]> manifestBytes;  // manifest.uncompressedSize bytes
  std::vector<Signature> signatures;
  // The scan's walk over the first walked items: named holds (ascending)
  // those whose stored names it could not rule out as the manifest's or one
  // under META-INF/ (CertainlyIgnoredName), and those it could not name.
  // Every other of those items is, by name, neither Android's manifest nor
  // a signature file.
  std::vector<uint32_t> named;
  uint32_t walked = 0;
};

// The manifest in known (null: none), for ExtractManifest: its
// bytes for the entry whose stored data they came from; empty when known
// holds no manifest.
KnownBytes KnownManifest(const KnownItems* known);

// known (null: none) as above; walked (null: none) the scan's open archive
// over the same bytes, whose central entries Android's view then takes from
// the scan's reader instead of walking the directory again. The package is the same with or
// without either. keep, when given, is the archive the reading opens in
// (it reads source for as long as it is used).
bool ReadAsAndroid(ByteSource* source, AndroidPackage* out, const KnownItems* known = nullptr,
                   ZipHandle* walked = nullptr, APKArchive* keep = nullptr);

// The scan's step after its own reading. ok and *status are what the scan's
// reading gave, records[before...] the records it appended. When that
// reading failed on the archive or the manifest (not a zip archive, damaged
// archive, no manifest, no signature file, manifest fields not found),
// Android's reading is tried and makes the records (a RecordSet of
// recordLimit and repeats) when it yields a package, a version code and a
// digest. When neither
// reading found a signature file, the signers of the APK Signing Block make
// them (one per signer of the first scheme that has one, the package's
// fields the scan's own reading, else Android's). With a sink
// (reports, null: none) both readings are compared. Answers the scan's
// result; *status follows it.
class AndroidStep {
 public:
  // The archive at path, or size bytes at data; both borrowed for the step.
  explicit AndroidStep(const WCHAR* path) : path_(path) {}
  AndroidStep(const uint8_t* data, uint32_t size) : data_(data), size_(size) {}
  // A step that does nothing: the scan's own reading alone.
  AndroidStep() : off_(true) {}

  bool After(bool ok, ScanStatus* status, std::vector<APKInfo>& records, size_t before, size_t recordLimit,
             std::vector<uint32_t>* repeats, Diagnostics* reports);

  // Reads the archive through source (borrowed until After returns) rather
  // than opening the path again: the scan's open archive, whose source holds
  // what the scan has read.
  void ReadThrough(ByteSource* source) { through_ = source; }

  // Lets Android's reading take what the scan extracted (borrowed until
  // After returns) rather than extract it again.
  void Reuse(const KnownItems* known) { known_ = known; }

  // The fields of a package without signature files (borrowed until After
  // returns), for the block's records.
  void Unsigned(const UnsignedFields* fields) { unsigned_ = fields; }

  // Lets Android's view take the central entries from the scan's reader of
  // archive (borrowed until After returns, over the bytes the step reads).
  void Walked(ZipHandle* archive) { walked_ = archive; }

  // False for the step that does nothing.
  bool Active() const { return !off_; }

  // Android's view of the archive as After opened it through the source of
  // ReadThrough (null when it did not: no reading, another source, or the
  // archive did not open), until the step ends.
  APKArchive* Opened() { return opened_ ? &archive_ : nullptr; }

 private:
  ByteSource* through_ = nullptr;
  const KnownItems* known_ = nullptr;
  const UnsignedFields* unsigned_ = nullptr;
  ZipHandle* walked_ = nullptr;
  APKArchive archive_;  // read through through_
  bool opened_ = false;
  const WCHAR* path_ = nullptr;
  const uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
  bool off_ = false;
};

}  // namespace apkinfo

#endif
