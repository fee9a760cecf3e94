#include "parser/Scan.h"

#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "android/ApkArchive.h"
#include "axml/ManifestFields.h"
#include "cert/CertDigest.h"
#include "parser/AndroidReading.h"
#include "parser/ItemNames.h"
#include "parser/ScanAnomalies.h"
#include "zip/StoredItem.h"
#include "zip/ZipArchive.h"

namespace {

const uint32_t kManifestLimit = 0x100000;  // 1 MiB
const uint32_t kSignatureLimit = 0x10000;  // 64 KiB
const int32_t kItemLimit = 10000;

struct ArchiveCloser {
  void operator()(ZipHandle* h) const { CloseArchive(h); }
};
using ArchivePtr = std::unique_ptr<ZipHandle, ArchiveCloser>;

// An item's bytes: a zero-filled buffer of the declared size holding whatever
// the reader could produce. The extraction result does not decide anything.
std::unique_ptr<uint8_t[]> ExtractItem(ZipHandle* archive, int32_t index, uint32_t size) {
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]());
  StoreZipLastError(UnzipToBuffer(archive, index, buffer.get(), size));
  return buffer;
}

// A signature file's outcome, kept in item order.
struct SignatureOutcome {
  int32_t index = -1;  // the item extracted
  bool hasDigest = false;
  std::string digest;
};

bool Fail(ScanStatus* status, ScanStatus why) {
  if (status != nullptr) *status = why;
  return false;
}

// Makes records[from...] distinct, in the order of first occurrence, and
// appends to repeats how often each occurred (records Android's reading
// appended, which are not counted as they are made).
void CountRepeats(std::vector<APKInfo>& records, size_t from, std::vector<uint32_t>* repeats) {
  std::unordered_map<std::string, size_t> at;  // digest -> index in repeats
  size_t kept = from;
  for (size_t i = from; i < records.size(); ++i) {
    const auto seen = at.find(records[i].certDigest);
    if (seen != at.end()) {
      ++(*repeats)[seen->second];
      continue;
    }
    at.emplace(records[i].certDigest, repeats->size());
    repeats->push_back(1);
    if (kept != i) records[kept] = std::move(records[i]);
    ++kept;
  }
  records.resize(kept);
}

// What the walk over the items found: the manifest item to read, and each
// signature file's outcome in item order.
struct ArchiveWalk {
  int32_t manifestIndex = -1;
  uint32_t manifestSize = 0;
  std::string manifestWhere;  // only with a sink
  std::vector<SignatureOutcome> signatures;
};

// Extracts signature file index (declared bytes) and digests its first
// certificate; the digest's reports are placed at the item. With known, a
// file that came out whole is added to it with its outcome.
SignatureOutcome DigestSignatureFile(ZipHandle* archive, int32_t index, uint32_t declared, const WCHAR* name,
                                     ScanAnomalies& notes, KnownItems* known) {
  std::unique_ptr<uint8_t[]> bytes = ExtractItem(archive, index, declared);
  ZipItemData where;
  const bool whole = known != nullptr && GetExtractedWhole(archive, index, &where);
  SignatureOutcome outcome;
  outcome.index = index;
  outcome.hasDigest = ComputeCertDigest(bytes.get(), declared, outcome.digest, notes.ForItem());
  if (notes.active()) notes.PlaceItem(notes.ItemWhere(index, name));
  if (whole) known->signatures.push_back({where, outcome.hasDigest, outcome.digest});
  return outcome;
}

// Walks the first kItemLimit items, classifies each, remembers the last
// manifest and digests every signature file as it is met (only one signature
// buffer is alive at a time). False, with status set, when a manifest or
// signature file is declared larger than its limit.
bool WalkItems(ZipHandle* archive, ScanAnomalies& notes, ScanStatus* status, size_t recordLimit,
               const std::vector<uint32_t>* repeats, ArchiveWalk* walk, KnownItems* known) {
  ZipItemInfo info;
  std::unordered_map<StoredReading, size_t, StoredReadingHash> outcomeOf;  // the first outcome of each reading
  size_t digests = 0;
  int32_t i = 0;
  for (; i < kItemLimit; ++i) {
    if (!notes.active()) {
      // The stored name of most items shows, without converting it, that
      // they are neither the manifest nor a signature file.
      ZipItemName item;
      const int32_t r = GetItemName(archive, i, &item);
      if (r == kZipItemDamaged) continue;
      if (r != 0) break;
      if (CertainlyIgnoredName(item.name, item.length)) continue;
    }
    // Answered from the reader's cache when GetItemName has just described
    // the item.
    int32_t r = GetItemInfo(archive, i, &info);
    if (r == kZipItemDamaged) continue;
    if (r != 0) break;
    uint32_t declared = static_cast<uint32_t>(info.uncompressedSize);
    const bool isManifest = IsManifestName(info.name);
    notes.SeeItem(i, info.name, isManifest);
    if (isManifest) {
      if (declared > kManifestLimit) return Fail(status, ScanStatus::kManifestTooLarge);
      // Only the last manifest item is used, so only that one is extracted,
      // once the walk is over: an archive that repeats the name 10,000 times
      // costs one extraction, not 10,000.
      walk->manifestIndex = i;
      walk->manifestSize = declared;
      if (notes.active()) walk->manifestWhere = notes.ItemWhere(i, info.name);
    } else if (IsSignatureName(info.name)) {
      if (declared > kSignatureLimit) return Fail(status, ScanStatus::kSignatureTooLarge);
      // A caller that keeps only the first records learns nothing from the
      // files after them: their declared sizes are still checked above.
      if (!notes.active() && repeats == nullptr && digests >= recordLimit) continue;
      ZipItemData data;
      if (GetItemData(archive, i, &data) != 0) continue;  // described just above: answered from the cache
      // Central entries that name one local header share its outcome: the
      // file is extracted and digested once, however often it is named.
      const StoredReading reading{StoredItem{data.dataOffset, data.compressedSize, data.method},
                                  data.uncompressedSize, data.crc32};
      const auto shared = outcomeOf.find(reading);
      if (shared != outcomeOf.end()) {
        SignatureOutcome again = walk->signatures[shared->second];
        if (notes.active()) notes.SharedData(i, info.name, again.index);
        if (again.hasDigest) ++digests;
        walk->signatures.push_back(std::move(again));
        continue;
      }
      SignatureOutcome outcome = DigestSignatureFile(archive, i, declared, info.name, notes, known);
      if (outcome.hasDigest) ++digests;
      outcomeOf.emplace(reading, walk->signatures.size());
      walk->signatures.push_back(std::move(outcome));
    }
  }
  if (i == kItemLimit) notes.ItemsPastLimit(archive, kItemLimit);
  return true;
}

// Appends one record per signature digest (at most recordLimit), keyed from
// the manifest's fields; with repeats, equal digests make one record and are
// counted. Answers how many records were appended.
size_t MakeRecords(const APKInfo& fields, const std::vector<SignatureOutcome>& signatures,
                   std::vector<APKInfo>& records, size_t recordLimit, std::vector<uint32_t>* repeats) {
  const size_t before = records.size();
  if (repeats != nullptr) repeats->clear();
  // Every record of the scan shares the fields, so equal digests make equal
  // records: with repeats, the first of each digest is kept and counted;
  // without, a repeated one is copied, its key not computed again.
  std::unordered_map<std::string, size_t> recordOf;  // digest -> records index
  for (const SignatureOutcome& s : signatures) {
    if (!s.hasDigest) continue;
    const auto seen = recordOf.find(s.digest);
    if (repeats != nullptr && seen != recordOf.end()) {
      ++(*repeats)[seen->second - before];
      continue;
    }
    if (records.size() - before >= recordLimit) {
      if (repeats == nullptr) break;
      continue;  // the records kept may still occur again
    }
    if (repeats != nullptr) repeats->push_back(1);
    if (seen != recordOf.end()) {
      records.push_back(records[seen->second]);
    } else {
      recordOf.emplace(s.digest, records.size());
      records.push_back(MakeRecord(fields.packageName, fields.versionCode, s.digest));
    }
  }
  return records.size() - before;
}

// The scan's own reading of an open archive: walk and classify, read the
// manifest's fields, make the records. With known (null: none), what came
// out whole is kept there for Android's reading.
bool ScanArchive(ZipHandle* archive, std::vector<APKInfo>& records, ScanAnomalies& notes, ScanStatus* status,
                 size_t recordLimit, std::vector<uint32_t>* repeats, KnownItems* known, UnsignedFields* unsignedFields) {
  ZipItemInfo info;
  int32_t probe = GetItemInfo(archive, 0, &info);
  if (probe != 0) return Fail(status, ScanStatus::kDamagedArchive);

  ArchiveWalk walk;
  if (!WalkItems(archive, notes, status, recordLimit, repeats, &walk, known)) return false;
  if (walk.manifestIndex < 0) return Fail(status, ScanStatus::kNoManifest);
  // Without a signature file the scan fails all the same; the fields are
  // read only for the records of the signing block after it.
  if (walk.signatures.empty() && unsignedFields == nullptr) return Fail(status, ScanStatus::kNoSignature);

  APKInfo fields;
  std::unique_ptr<uint8_t[]> manifest = ExtractItem(archive, walk.manifestIndex, walk.manifestSize);
  if (known != nullptr && GetExtractedWhole(archive, walk.manifestIndex, &known->manifest))
    known->hasManifest = true;
  const bool fieldsRead = ReadManifestFields(manifest.get(), walk.manifestSize, &fields, notes.ForItem());
  notes.PlaceItem(walk.manifestWhere);
  if (known != nullptr && known->hasManifest) known->manifestBytes = std::move(manifest);
  if (walk.signatures.empty()) {
    unsignedFields->read = fieldsRead;
    if (fieldsRead) unsignedFields->fields = std::move(fields);
    return Fail(status, ScanStatus::kNoSignature);
  }
  if (!fieldsRead) return Fail(status, ScanStatus::kManifestFields);
  manifest.reset();

  const size_t made = MakeRecords(fields, walk.signatures, records, recordLimit, repeats);
  if (status != nullptr) *status = made > 0 ? ScanStatus::kOk : ScanStatus::kNoDigest;
  return true;
}

// An open archive's bytes for Android's reading, through the zip source
// that has just read them.
class ArchiveBytes : public android::ByteSource {
 public:
  explicit ArchiveBytes(ZipHandle* archive) : archive_(archive), size_(GetSourceSize(archive)) {}
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t pos, void* out, size_t n) override {
    if (pos > size_ || n > size_ - pos) return false;
    uint8_t* dst = static_cast<uint8_t*>(out);
    while (n > 0) {
      const uint32_t want = static_cast<uint32_t>(std::min<size_t>(n, 1u << 30));
      if (ReadSourceBytes(archive_, pos, dst, want) != want) return false;
      pos += want;
      dst += want;
      n -= want;
    }
    return true;
  }

 private:
  ZipHandle* archive_;
  uint64_t size_;
};

// The scan of an open archive, Android's reading after it, and what the
// sink learns about the package once both are over.
bool ScanOpened(ZipHandle* archive, std::vector<APKInfo>& records, ScanAnomalies& notes, ScanStatus* status,
                size_t recordLimit, AndroidStep& android, std::vector<uint32_t>* repeats, bool reuse = true) {
  const size_t before = records.size();
  // Only a sink's scan knows what came out whole, and only its comparison
  // reads the items again.
  KnownItems known;
  const bool keep = reuse && notes.active();
  UnsignedFields fields;
  bool ok = ScanArchive(archive, records, notes, status, recordLimit, repeats, keep ? &known : nullptr,
                        android.Active() ? &fields : nullptr);
  const size_t own = records.size();
  if (keep) android.Reuse(&known);
  android.Unsigned(&fields);
  ok = android.After(ok, status, records, before, recordLimit, notes.Gathered());
  android.Reuse(nullptr);
  android.Unsigned(nullptr);
  if (repeats != nullptr && records.size() > own) CountRepeats(records, own, repeats);
  if (records.size() == before) notes.SigningBlockWithoutV1(archive);
  return ok;
}

// A scan that could not open the archive, and Android's reading after it
// (not for a file that is no disk file or too large: neither is read).
bool OpenFailed(int32_t code, ZipFileTrouble trouble, std::vector<APKInfo>& records, ScanAnomalies& notes,
                ScanStatus* status, size_t recordLimit, AndroidStep& android, std::vector<uint32_t>* repeats) {
  if (trouble == ZipFileTrouble::kNotRegularFile) return Fail(status, ScanStatus::kNotRegularFile);
  if (trouble == ZipFileTrouble::kTooLarge) return Fail(status, ScanStatus::kTooLarge);
  *status = code == kZipCannotOpenFile ? ScanStatus::kCannotOpen : ScanStatus::kNotZip;
  const size_t before = records.size();
  const bool ok = android.After(false, status, records, before, recordLimit, notes.Gathered());
  if (repeats != nullptr && records.size() > before) CountRepeats(records, before, repeats);
  return ok;
}

}  // namespace

const char* ScanStatusText(ScanStatus status) {
  switch (status) {
    case ScanStatus::kOk: return "ok";
    case ScanStatus::kCannotOpen: return "cannot open";
    case ScanStatus::kNotRegularFile: return "not a regular file";
    case ScanStatus::kTooLarge: return "too large (more than 2 GiB)";
    case ScanStatus::kNotZip: return "not a zip archive";
    case ScanStatus::kDamagedArchive: return "damaged archive";
    case ScanStatus::kManifestTooLarge: return "manifest too large";
    case ScanStatus::kSignatureTooLarge: return "signature file too large";
    case ScanStatus::kNoManifest: return "no manifest";
    case ScanStatus::kNoSignature: return "no signature file";
    case ScanStatus::kManifestFields: return "manifest fields not found";
    case ScanStatus::kNoDigest: return "no certificate digest";
  }
  return "unknown";
}

bool ScanFile(const WCHAR* path, std::vector<APKInfo>& records, Diagnostics* diag, ScanStatus* status,
              size_t recordLimit, FileOpener* files, std::vector<uint32_t>* repeats) {
  if (path == nullptr) return Fail(status, ScanStatus::kCannotOpen);
  size_t length = 0;
  while (path[length] != 0) ++length;
  ScanAnomalies notes(diag);
  AndroidStep android(path);
  ScanStatus why = ScanStatus::kOk;
  bool ok = false;
  {
    int32_t code = 0;
    ZipFileTrouble trouble = ZipFileTrouble::kNone;
    ArchivePtr archive(
        OpenArchive(kZipSourceFile, path, static_cast<uint32_t>(length), notes.Gathered(), &code, files,
                    &trouble));
    ArchiveBytes bytes(archive.get());
    if (archive) android.ReadThrough(&bytes);
    ok = archive ? ScanOpened(archive.get(), records, notes, &why, recordLimit, android, repeats)
                 : OpenFailed(code, trouble, records, notes, &why, recordLimit, android, repeats);
  }
  notes.Finish();
  if (status != nullptr) *status = why;
  return ok;
}

namespace {

// ScanBuffer; reuse: whether Android's reading may take what the scan
// extracted whole.
bool ScanBufferWith(const uint8_t* data, uint32_t size, std::vector<APKInfo>& records, Diagnostics* diag,
                    ScanStatus* status, size_t recordLimit, std::vector<uint32_t>* repeats, bool reuse) {
  ScanAnomalies notes(diag);
  AndroidStep android(data, size);
  ScanStatus why = ScanStatus::kOk;
  bool ok = false;
  {
    int32_t code = 0;
    ArchivePtr archive(OpenArchive(kZipSourceMemory, data, size, notes.Gathered(), &code));
    ok = archive ? ScanOpened(archive.get(), records, notes, &why, recordLimit, android, repeats, reuse)
                 : OpenFailed(code, ZipFileTrouble::kNone, records, notes, &why, recordLimit, android, repeats);
  }
  notes.Finish();
  if (status != nullptr) *status = why;
  return ok;
}

}  // namespace

bool ScanBuffer(const uint8_t* data, uint32_t size, std::vector<APKInfo>& records, Diagnostics* diag,
                ScanStatus* status, size_t recordLimit, std::vector<uint32_t>* repeats) {
  return ScanBufferWith(data, size, records, diag, status, recordLimit, repeats, true);
}

bool ScanBufferRereading(const uint8_t* data, uint32_t size, std::vector<APKInfo>& records, Diagnostics* diag,
                         ScanStatus* status) {
  return ScanBufferWith(data, size, records, diag, status, SIZE_MAX, nullptr, false);
}

bool ScanBufferOwnReading(const uint8_t* data, uint32_t size, std::vector<APKInfo>& records, ScanStatus* status) {
  ScanAnomalies notes(nullptr);
  AndroidStep android;
  ScanStatus why = ScanStatus::kOk;
  bool ok = false;
  {
    int32_t code = 0;
    ArchivePtr archive(OpenArchive(kZipSourceMemory, data, size, nullptr, &code));
    ok = archive ? ScanOpened(archive.get(), records, notes, &why, SIZE_MAX, android, nullptr)
                 : OpenFailed(code, ZipFileTrouble::kNone, records, notes, &why, SIZE_MAX, android, nullptr);
  }
  if (status != nullptr) *status = why;
  return ok;
}
