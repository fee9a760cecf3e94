#include "parser/Scan.h"

#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "android/APKArchive.h"
#include "axml/ManifestFields.h"
#include "common/Failure.h"
#include "cert/CertDigest.h"
#include "parser/AndroidReading.h"
#include "parser/ItemNames.h"
#include "parser/RecordSet.h"
#include "parser/ScanAnomalies.h"
#include "parser/ScanLimits.h"
#include "zip/ArchiveSource.h"
#include "zip/StoredItem.h"
#include "zip/ZipArchive.h"

namespace apkinfo {

namespace {

using scanlimits::kItems;
using scanlimits::kManifestBytes;
using scanlimits::kSignatureBytes;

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

// What the walk over the items found: the manifest item to read, and each
// signature file's outcome in item order.
struct ArchiveWalk {
  int32_t manifestIndex = -1;
  uint32_t manifestSize = 0;
  WCHAR manifestName[260] = {};  // only with a sink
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
  notes.PlaceItem(index, name);
  if (whole) known->signatures.push_back({where, outcome.hasDigest, outcome.digest});
  return outcome;
}

// What the scan makes of item i.
enum class ItemRole {
  kIgnored,  // its stored name alone shows it is neither (info not filled)
  kOther,    // described, neither the manifest nor a signature file
  kManifest,
  kSignature,
  kSkipped,  // damaged: passed over
  kEnd,      // the walk ends here
};

// Classifies item i, *info filled unless kIgnored, kSkipped or kEnd. quick:
// the stored name of most items shows, without converting it, that they are
// neither the manifest nor a signature file (GetItemInfo is then answered
// from the reader's cache for the others); *stored, when given, receives
// that name for kIgnored.
ItemRole ClassifyItem(ZipHandle* archive, int32_t i, bool quick, ZipItemInfo* info, ZipItemName* stored = nullptr) {
  if (quick) {
    ZipItemName item;
    const int32_t r = GetItemName(archive, i, &item);
    if (r == kZipItemDamaged) return ItemRole::kSkipped;
    if (r != 0) return ItemRole::kEnd;
    if (CertainlyIgnoredName(item.name, item.length)) {
      if (stored != nullptr) *stored = item;
      return ItemRole::kIgnored;
    }
  }
  const int32_t r = GetItemInfo(archive, i, info);
  if (r == kZipItemDamaged) return ItemRole::kSkipped;
  if (r != 0) return ItemRole::kEnd;
  if (IsManifestName(info->name)) return ItemRole::kManifest;
  if (IsSignatureName(info->name)) return ItemRole::kSignature;
  return ItemRole::kOther;
}

// Walks the first kItems items, classifies each, remembers the last
// manifest and digests every signature file as it is met (only one signature
// buffer is alive at a time). False, with status set, when a manifest or
// signature file is declared larger than its limit.
bool WalkItems(ZipHandle* archive, ScanAnomalies& notes, ScanStatus* status, size_t recordLimit,
               const std::vector<uint32_t>* repeats, ArchiveWalk* walk, KnownItems* known) {
  ZipItemInfo info;
  std::unordered_map<StoredReading, size_t, StoredReadingHash> outcomeOf;  // the first outcome of each reading
  size_t digests = 0;
  int32_t i = 0;
  for (; i < kItems; ++i) {
    // With a sink every item is seen, but most names need no conversion for
    // it (SeeStoredItem); the others are converted as the reader describes.
    ZipItemName stored;
    ItemRole role = ClassifyItem(archive, i, true, &info, &stored);
    if (known != nullptr && role != ItemRole::kIgnored && role != ItemRole::kEnd)
      known->named.push_back(static_cast<uint32_t>(i));
    if (role == ItemRole::kIgnored && notes.active() && !notes.SeeStoredItem(i, stored))
      role = ClassifyItem(archive, i, false, &info);  // answered from the reader's cache
    else if (role == ItemRole::kIgnored)
      continue;
    if (role == ItemRole::kEnd) break;
    if (role == ItemRole::kIgnored || role == ItemRole::kSkipped) continue;
    uint32_t declared = static_cast<uint32_t>(info.uncompressedSize);
    const bool isManifest = role == ItemRole::kManifest;
    notes.SeeItem(i, info.name, isManifest);
    if (isManifest) {
      if (declared > kManifestBytes) return Fail(status, ScanStatus::kManifestTooLarge);
      // Only the last manifest item is used, so only that one is extracted,
      // once the walk is over: an archive that repeats the name 10,000 times
      // costs one extraction, not 10,000.
      walk->manifestIndex = i;
      walk->manifestSize = declared;
      if (notes.active()) memcpy(walk->manifestName, info.name, sizeof walk->manifestName);
    } else if (role == ItemRole::kSignature) {
      if (declared > kSignatureBytes) return Fail(status, ScanStatus::kSignatureTooLarge);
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
  if (i == kItems) notes.ItemsPastLimit(archive, kItems);
  if (known != nullptr) known->walked = static_cast<uint32_t>(i);
  return true;
}

// Appends one record per signature digest, keyed from the manifest's
// fields (a RecordSet of recordLimit and repeats). Answers how many records
// were appended.
size_t MakeRecords(const APKInfo& fields, const std::vector<SignatureOutcome>& signatures,
                   std::vector<APKInfo>& records, size_t recordLimit, std::vector<uint32_t>* repeats) {
  RecordSet made(records, recordLimit, repeats);
  for (const SignatureOutcome& s : signatures)
    if (s.hasDigest && !made.Add(fields.packageName, fields.versionCode, s.digest)) break;
  return made.Added();
}

// The scan's own reading of an open archive: walk and classify, read the
// manifest's fields, make the records. With known (null: none), what came
// out whole is kept there for Android's reading.
bool ScanArchive(ZipHandle* archive, std::vector<APKInfo>& records, ScanAnomalies& notes, ScanStatus* status,
                 size_t recordLimit, std::vector<uint32_t>* repeats, KnownItems* known,
                 UnsignedFields* unsignedFields) {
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
  notes.PlaceItem(walk.manifestIndex, walk.manifestName);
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

// The scan of an open archive, Android's reading after it, and what the
// sink learns about the package once both are over.
bool ScanOpened(ZipHandle* archive, std::vector<APKInfo>& records, ScanAnomalies& notes, ScanStatus* status,
                const ScanOptions& options, AndroidStep& android) {
  const size_t before = records.size();
  // Only a sink's scan knows what came out whole, and only its comparison
  // reads the items again.
  KnownItems known;
  const bool keep = options.android == ScanOptions::AndroidReading::kReuse && notes.active();
  UnsignedFields fields;
  bool ok = ScanArchive(archive, records, notes, status, options.recordLimit, options.repeats,
                        keep ? &known : nullptr, android.Active() ? &fields : nullptr);
  if (keep) android.Reuse(&known);
  android.Unsigned(&fields);
  android.Walked(archive);
  ok = android.After(ok, status, records, before, options.recordLimit, options.repeats, notes.Gathered());
  android.Reuse(nullptr);
  android.Unsigned(nullptr);
  android.Walked(nullptr);
  if (records.size() == before) notes.SigningBlockWithoutV1(archive);
  if (options.whileOpen) options.whileOpen(archive, keep ? &known : nullptr, android.Opened());
  return ok;
}

// A scan that could not open the archive, and Android's reading after it
// (not for a file that is no disk file or too large: neither is read).
bool OpenFailed(int32_t code, ZipFileTrouble trouble, std::vector<APKInfo>& records, ScanAnomalies& notes,
                ScanStatus* status, const ScanOptions& options, AndroidStep& android) {
  if (trouble == ZipFileTrouble::kNotRegularFile) return Fail(status, ScanStatus::kNotRegularFile);
  if (trouble == ZipFileTrouble::kTooLarge) return Fail(status, ScanStatus::kTooLarge);
  *status = code == kZipCannotOpenFile ? ScanStatus::kCannotOpen : ScanStatus::kNotZip;
  return android.After(false, status, records, records.size(), options.recordLimit, options.repeats, notes.Gathered());
}

}  // namespace

ScanStatus ChooseManifest(ZipHandle* archive, int32_t* index, uint32_t* declared) {
  ZipItemInfo info;
  if (GetItemInfo(archive, 0, &info) != 0) return ScanStatus::kDamagedArchive;
  *index = -1;
  for (int32_t i = 0; i < kItems; ++i) {
    const ItemRole role = ClassifyItem(archive, i, true, &info);
    if (role == ItemRole::kEnd) break;
    if (role != ItemRole::kManifest) continue;
    if (static_cast<uint32_t>(info.uncompressedSize) > kManifestBytes) return ScanStatus::kManifestTooLarge;
    *index = i;
    *declared = static_cast<uint32_t>(info.uncompressedSize);
  }
  return *index < 0 ? ScanStatus::kNoManifest : ScanStatus::kOk;
}

const char* ScanStatusText(ScanStatus status) {
  switch (status) {
    case ScanStatus::kOk: return "ok";
    case ScanStatus::kCannotOpen: return failure::kCannotOpen;
    case ScanStatus::kNotRegularFile: return failure::kNotRegularFile;
    case ScanStatus::kTooLarge: return failure::kTooLarge;
    case ScanStatus::kOutOfMemory: return failure::kOutOfMemory;
    case ScanStatus::kCannotRead: return failure::kCannotRead;
    case ScanStatus::kNotZip: return failure::kNotZip;
    case ScanStatus::kDamagedArchive: return failure::kDamagedArchive;
    case ScanStatus::kManifestTooLarge: return failure::kManifestTooLarge;
    case ScanStatus::kSignatureTooLarge: return failure::kSignatureTooLarge;
    case ScanStatus::kNoManifest: return failure::kNoManifest;
    case ScanStatus::kNoSignature: return failure::kNoSignature;
    case ScanStatus::kManifestFields: return failure::kManifestFields;
    case ScanStatus::kNoDigest: return failure::kNoDigest;
  }
  return "unknown";
}

bool ScanFile(const WCHAR* path, std::vector<APKInfo>& records, const ScanOptions& options, ScanStatus* status) {
  if (path == nullptr) return Fail(status, ScanStatus::kCannotOpen);
  size_t length = 0;
  while (path[length] != 0) ++length;
  ScanAnomalies notes(options.diag);
  AndroidStep android = options.android == ScanOptions::AndroidReading::kOff ? AndroidStep() : AndroidStep(path);
  ScanStatus why = ScanStatus::kOk;
  bool ok = false;
  {
    int32_t code = 0;
    ZipFileTrouble trouble = ZipFileTrouble::kNone;
    ArchivePtr archive(OpenArchive(kZipSourceFile, path, static_cast<uint32_t>(length), notes.Gathered(), &code,
                                   options.files, &trouble));
    ArchiveSource bytes(archive.get());
    if (archive) android.ReadThrough(&bytes);
    ok = archive ? ScanOpened(archive.get(), records, notes, &why, options, android)
                 : OpenFailed(code, trouble, records, notes, &why, options, android);
  }
  notes.Finish();
  if (status != nullptr) *status = why;
  return ok;
}

bool ScanBuffer(const uint8_t* data, uint32_t size, std::vector<APKInfo>& records, const ScanOptions& options,
                ScanStatus* status) {
  ScanAnomalies notes(options.diag);
  AndroidStep android = options.android == ScanOptions::AndroidReading::kOff ? AndroidStep() : AndroidStep(data, size);
  ScanStatus why = ScanStatus::kOk;
  bool ok = false;
  {
    int32_t code = 0;
    ArchivePtr archive(OpenArchive(kZipSourceMemory, data, size, notes.Gathered(), &code));
    ok = archive ? ScanOpened(archive.get(), records, notes, &why, options, android)
                 : OpenFailed(code, ZipFileTrouble::kNone, records, notes, &why, options, android);
  }
  notes.Finish();
  if (status != nullptr) *status = why;
  return ok;
}

}  // namespace apkinfo
